#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace app {

// The views' way to the translation lookup registered in the frame's hooks. The views read
// `revision` in every lookup (the Texts singleton does), so a change of language re-evaluates
// their texts.
class TextLookup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    static TextLookup &instance();
    static TextLookup *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] int revision() const { return m_revision; }
    Q_INVOKABLE QString translate(const QString &key) const;

    // The language or the tables changed.
    void notifyTranslationsChanged();

Q_SIGNALS:
    void revisionChanged();

private:
    TextLookup() = default;

    int m_revision = 0;
};

// Opens the product web site's terms and privacy pages in the external browser; a failure is
// only logged.
class Links : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Links *create(QQmlEngine *, QJSEngine *);
    Q_INVOKABLE void openTermsService();
    Q_INVOKABLE void openPrivacyPolicy();
};

void openTermsService();
void openPrivacyPolicy();
// The account-deletion policy page of the same site.
void openDeletePolicy();

} // namespace app
