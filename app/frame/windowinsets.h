#pragma once

#include <QMarginsF>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace app {

// What covers the window's edges: the safe-area margins (display cut-outs, system bars) and the
// bottom inset of an on-screen keyboard. Page frames keep their bodies clear of them when a page
// asks for it.
class WindowInsets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal safeLeft READ safeLeft NOTIFY safeAreaChanged)
    Q_PROPERTY(qreal safeTop READ safeTop NOTIFY safeAreaChanged)
    Q_PROPERTY(qreal safeRight READ safeRight NOTIFY safeAreaChanged)
    Q_PROPERTY(qreal safeBottom READ safeBottom NOTIFY safeAreaChanged)
    Q_PROPERTY(qreal bottomInset READ bottomInset NOTIFY bottomInsetChanged)

public:
    static WindowInsets &instance();
    static WindowInsets *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] QMarginsF safeArea() const { return m_safeArea; }
    [[nodiscard]] qreal safeLeft() const { return m_safeArea.left(); }
    [[nodiscard]] qreal safeTop() const { return m_safeArea.top(); }
    [[nodiscard]] qreal safeRight() const { return m_safeArea.right(); }
    [[nodiscard]] qreal safeBottom() const { return m_safeArea.bottom(); }
    [[nodiscard]] qreal bottomInset() const { return m_bottomInset; }

    // What the platform reports. A desktop window has no cut-outs, so the safe area stays empty
    // unless a platform sets it; the keyboard inset follows the input method's keyboard.
    void setSafeArea(QMarginsF margins);
    void setBottomInset(qreal inset);

Q_SIGNALS:
    void safeAreaChanged();
    void bottomInsetChanged();

private:
    WindowInsets();
    void followInputMethod();

    QMarginsF m_safeArea;
    qreal m_bottomInset = 0;
};

} // namespace app
