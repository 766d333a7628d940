#pragma once

#include "app/frame/themechoice.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace app {

// The root of the window: the page background until `beforeInit` has resolved the locale and
// the theme, then the navigation stack with "/main".
class AppRootView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RootView)
    QML_SINGLETON
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    static AppRootView &instance();
    static AppRootView *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool isReady() const { return m_ready; }
    // The application locale's name; "" until beforeInit.
    [[nodiscard]] const QString &locale() const { return m_locale; }
    void setLocale(QString locale) { m_locale = std::move(locale); }
    [[nodiscard]] QString title() const;

    // Runs beforeInit and then shows the pages.
    QCoro::Task<> build();

    // Called by the view once the pages are shown: the initial route.
    Q_INVOKABLE void startNavigation();

    // For tests: back to the state of a new process.
    void resetForTest();

Q_SIGNALS:
    void readyChanged();

private:
    // One per process (instance()); QML must not build its own.
    AppRootView() = default;

    bool m_ready = false;
    QString m_locale;
};

// Resolves the locale and the theme choice; completes with true.
QCoro::Task<bool> beforeInit(AppRootView &view);
// The stored "theme" as a choice.
QCoro::Task<ThemeChoice> loadThemeChoice();
[[nodiscard]] ThemeChoice themeChoiceFor(const QString &stored);
// Stores the version of this start as "lastVersion".
QCoro::Task<> recordLastVersion();

// The local time of the start-up lines: "2024-05-01 08:09:10.123", with three more digits for
// the microseconds when they are not zero.
[[nodiscard]] QString localDateTimeText();

} // namespace app
