/*
 * Tracks how much of the window's edges is covered and tells QML when that changes. Both setters
 * raise negative values to zero and signal real changes only, and the keyboard inset is recomputed
 * on each input method signal.
 */
#include "app/frame/windowinsets.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QQmlEngine>
#include <QWindow>

#include <algorithm>

namespace app {

WindowInsets::WindowInsets() {
    followInputMethod();
}

WindowInsets &WindowInsets::instance() {
    static auto *insets = new WindowInsets();
    return *insets;
}

WindowInsets *WindowInsets::create(QQmlEngine *, QJSEngine *) {
    WindowInsets *insets = &instance();
    // The engine must not delete an object that C++ code also reaches through instance().
    QQmlEngine::setObjectOwnership(insets, QQmlEngine::CppOwnership);
    return insets;
}

void WindowInsets::setSafeArea(QMarginsF margins) {
    margins = QMarginsF(std::max(0.0, margins.left()), std::max(0.0, margins.top()),
                        std::max(0.0, margins.right()), std::max(0.0, margins.bottom()));
    if (margins == m_safeArea)
        return;
    m_safeArea = margins;
    Q_EMIT safeAreaChanged();
}

void WindowInsets::setBottomInset(qreal inset) {
    inset = std::max(0.0, inset);
    // qFuzzyCompare does not work against zero, so both sides are shifted by one.
    if (qFuzzyCompare(inset + 1, m_bottomInset + 1))
        return;
    m_bottomInset = inset;
    Q_EMIT bottomInsetChanged();
}

void WindowInsets::followInputMethod() {
    // Runs once, from the constructor, so the first instance() call must come after the
    // QGuiApplication exists for the keyboard to be followed.
    auto *guiApp = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!guiApp)
        return;
    QInputMethod *inputMethod = QGuiApplication::inputMethod();
    auto update = [this, inputMethod] {
        const QWindow *window = QGuiApplication::focusWindow();
        // The keyboard's rectangle is in the focused window's coordinates; what it covers of the
        // window's bottom is the inset.
        const QRectF keyboard = inputMethod->keyboardRectangle();
        if (!window || !inputMethod->isVisible() || keyboard.isEmpty()) {
            setBottomInset(0);
            return;
        }
        // A window 800 high with the keyboard's top at 500 gets 300.
        setBottomInset(std::min<qreal>(window->height(), window->height() - keyboard.top()));
    };
    connect(inputMethod, &QInputMethod::keyboardRectangleChanged, this, update);
    connect(inputMethod, &QInputMethod::visibleChanged, this, update);
}

} // namespace app
