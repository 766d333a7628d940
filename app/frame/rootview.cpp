/*
 * Brings the root view from creation to its first page. build runs beforeInit, which settles the
 * locale and the theme, and only then marks the view ready and signals it; startNavigation
 * registers the routes and opens the main page. The rest supports these steps: the timestamps of
 * the start-up log, the mapping from stored theme names to choices, and the record of the running
 * version, which goes on without holding up the start.
 */
#include "app/frame/rootview.h"

#include "app/frame/appcontext.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/theme.h"
#include "app/frame/windowshell.h"

#include "platform/memory.h"

#include <QDateTime>
#include <QQmlEngine>

#include <array>
#include <chrono>

namespace app {

namespace {

// Nobody waits for it; its failure affects nothing else.
QCoro::Task<> recordLastVersionDetached() {
    try {
        co_await recordLastVersion();
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("recordLastVersion failed: ") +
                      QString::fromUtf8(error.what()));
    }
}

} // namespace

AppRootView &AppRootView::instance() {
    static AppRootView *view = [] {
        auto *created = new AppRootView;
        // Keeps the QML engine from deleting the object, which would leave the static pointer
        // dangling.
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *view;
}

AppRootView *AppRootView::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

QString AppRootView::title() const {
    const AppContext &context = AppContext::instance();
    // The title is empty until the context has a configuration.
    return context.hasConfig() ? context.config().displayName : QString();
}

QCoro::Task<> AppRootView::build() {
    const bool ready = co_await beforeInit(*this);
    // m_ready is tested after the wait, so a build that finds the view already made ready by
    // another does not announce it twice.
    if (!ready || m_ready)
        co_return;
    refreshTrayMenu();
    writeInfoLog(QStringLiteral("展示页面----") + localDateTimeText());
    // Set before the signal, so that its handlers already see the view as ready.
    m_ready = true;
    Q_EMIT readyChanged();
}

void AppRootView::startNavigation() {
    if (const auto &start = frameHooks().rootViewStart)
        start();
    // The routes are added before the navigator starts, so they are known when it opens the first
    // page.
    registerFrameRoutes();
    Navigator::instance().start(QString::fromLatin1(routes::main), mainBinding);
    // Building the first pages leaves freed heap behind; it goes back to the system once they
    // are drawn, after their own ready hooks.
    scheduleAfterNextFrame(this, [] { platform::releaseFreeMemory(); });
}

void AppRootView::resetForTest() {
    // Clearing the flag lets a later build run to its end and signal again.
    m_ready = false;
    m_locale.clear();
    Q_EMIT readyChanged();
}

QString localDateTimeText() {
    const auto now = std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // QDateTime stops at milliseconds, so the remaining microseconds are appended by hand, padded
    // to three digits. 1234005 microseconds end in ".234005", while 1234000 end in just ".234".
    if (const int extra = int(micros % 1000); extra != 0)
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text;
}

QCoro::Task<bool> beforeInit(AppRootView &view) {
    writeInfoLog(QStringLiteral("beforeInit start----") + localDateTimeText());
    const auto &resolve = frameHooks().resolveAppLocale;
    view.setLocale(resolve ? resolve() : QStringLiteral("en_US"));
    writeInfoLog(QStringLiteral("current locale--") + view.locale());
    // Awaited, so the theme is in place before build announces the view as ready.
    ThemeController::instance().current() = co_await loadThemeChoice();
    recordLastVersionDetached();
    writeInfoLog(QStringLiteral("beforeInit finish----") + localDateTimeText());
    co_return true;
}

QCoro::Task<ThemeChoice> loadThemeChoice() {
    co_return themeChoiceFor(readStringSetting(QString::fromLatin1(preferencekey::theme)));
}

ThemeChoice themeChoiceFor(const QString &stored) {
    const std::array choices{
        ThemeChoice(ThemeMode::light, QStringLiteral("darkModeManuallyNormal"),
                    QStringLiteral("darkModeDisable")),
        ThemeChoice(ThemeMode::dark, QStringLiteral("darkModeManuallyDark"),
                    QStringLiteral("darkModeEnable")),
        ThemeChoice(ThemeMode::system, QStringLiteral("darkModeAutomatic"),
                    QStringLiteral("darkModeAutomatic")),
    };
    // Matched to the choices by index, so both arrays must keep the same order. "dark" is names[1]
    // and gives choices[1].
    const std::array names{QStringLiteral("light"), QStringLiteral("dark"),
                           QStringLiteral("system")};
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (names[i] == stored)
            return choices[i];
    }
    // An empty, unknown or differently cased text, such as "Dark", follows the system.
    return choices[2];
}

QCoro::Task<> recordLastVersion() {
    const QString version = co_await appVersion();
    // A value is passed in each case, so this never removes the key. The result is dropped because
    // the store logs a failed write itself.
    co_await savePreferenceOrRemove(QString::fromLatin1(preferencekey::lastVersion),
                                    PreferenceValue(version));
}

} // namespace app
