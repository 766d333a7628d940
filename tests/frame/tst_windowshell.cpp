/*
 * Drives the window, tray and notification code from the host's side of its method channels, so no
 * real desktop takes part. Fakes on three named channels record the calls the application makes,
 * answer them and can send events back. A test sets hooks or answers, calls into the application,
 * lets pending events run with settle() and then compares the recorded method names and arguments.
 * The fakes are new for each test, while the hooks, the connection state and the window listener
 * outlive a test and are put back by the tests that change them.
 */
#include "app/frame/appcontext.h"
#include "app/frame/framehooks.h"
#include "app/frame/sessionstate.h"
#include "app/frame/windowshell.h"
#include "uitestenv.h"

#include "engine/methodchannel.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// The host's side of a plug-in channel: records the calls and answers null (or a set value).
class FakeHostChannel {
public:
    // The handler holds its own shares of both containers, so answers set and calls cleared later
    // are seen on both sides, and the data stays valid however long the handler is kept.
    explicit FakeHostChannel(const QString &name)
        : m_name(name), m_calls(std::make_shared<QList<engine::MethodCall>>()),
          m_answers(std::make_shared<QHash<QString, QVariant>>()) {
        engine::MethodChannel(name, engine::ChannelSide::Host)
            .setMethodCallHandler([calls = m_calls, answers = m_answers](
                                      engine::MethodCall call) -> QCoro::Task<QVariant> {
                // Captures live in the lambda object and not in the coroutine frame. The body
                // reads them without suspending first, which a co_await added above these lines
                // would change.
                calls->append(call);
                co_return answers->value(call.method);
            });
    }
    ~FakeHostChannel() {
        // The channel is addressed by name, so this clears whichever handler is registered under
        // it, even that of a newer fake. A fake must therefore be gone before another with the
        // same name is built.
        engine::MethodChannel(m_name, engine::ChannelSide::Host).setMethodCallHandler({});
    }

    [[nodiscard]] QStringList methods() const {
        QStringList names;
        for (const auto &call : *m_calls)
            names << call.method;
        return names;
    }
    // Returns the arguments of the first call of this method, not the latest, and an empty map if
    // there was none. Use clear() beforehand to look at a later call.
    [[nodiscard]] QVariantMap arguments(const QString &method) const {
        for (const auto &call : *m_calls) {
            if (call.method == method)
                return call.arguments.toMap();
        }
        return {};
    }
    // Gives one entry per call of the method, in call order. A call without the key adds an empty
    // string, so positions still match the calls.
    [[nodiscard]] QStringList values(const QString &method, const QString &key) const {
        QStringList found;
        for (const auto &call : *m_calls) {
            if (call.method == method)
                found << call.arguments.toMap().value(key).toString();
        }
        return found;
    }
    void answer(const QString &method, QVariant value) { m_answers->insert(method, value); }
    void clear() { m_calls->clear(); }

    // An event of the plug-in to the application.
    void send(const QString &method, const QVariantMap &arguments) const {
        // Blocks until the application's handler has replied. Calls that the handler starts
        // without awaiting them may still be pending, which is why the tests go on to settle().
        QCoro::waitFor(sendEvent(m_name, method, arguments));
    }

private:
    // Takes its parameters by value, so the coroutine frame owns them while it is suspended.
    static QCoro::Task<> sendEvent(QString name, QString method, QVariantMap arguments) {
        const engine::MethodChannel host(name, engine::ChannelSide::Host);
        co_await host.invokeMethod(method, arguments);
    }

    QString m_name;
    std::shared_ptr<QList<engine::MethodCall>> m_calls;
    std::shared_ptr<QHash<QString, QVariant>> m_answers;
};

QVariantMap eventArguments(const QString &key, const QVariant &value) {
    QVariantMap map;
    map.insert(key, value);
    return map;
}

// Lets the calls started without waiting reach the fakes.
void settle() {
    // Several rounds, because handling one event can post the next. It doesn't wait for timers
    // that are not yet due.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestWindowShell : public QObject {
    Q_OBJECT

private:
    // The log capture is built on a reference to the sandbox, so the sandbox comes first: members
    // are destroyed in reverse order.
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    std::unique_ptr<frametest::LogCapture> m_log;
    std::unique_ptr<FakeHostChannel> m_window;
    std::unique_ptr<FakeHostChannel> m_tray;
    std::unique_ptr<FakeHostChannel> m_notifications;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        m_log = std::make_unique<frametest::LogCapture>(*m_sandbox);
    }
    void init() {
        m_window = std::make_unique<FakeHostChannel>(QStringLiteral("window_manager"));
        m_tray = std::make_unique<FakeHostChannel>(QStringLiteral("system_tray"));
        m_notifications =
            std::make_unique<FakeHostChannel>(QStringLiteral("desktop_notifications"));
        // The capture lasts for the whole class. Dropping earlier messages here lets a test
        // compare messages() as a complete list.
        m_log->clear();
    }
    // QTest calls this after each test and each data row, which frees the names before init()
    // builds the next fakes. Assigning over a live fake would construct the new one first and then
    // run the old destructor, which clears the handler just registered.
    void cleanup() {
        m_window.reset();
        m_tray.reset();
        m_notifications.reset();
    }

    void setsTheWindowUpThenShowsItAndBuildsTheTray() {
        // The exclamation mark shows which texts pass through the hook: the first label arrives as
        // "show!", while "Hide" and "Exit" come without it and so are fixed texts.
        app::frameHooks().translate = [](const QString &key) { return key + QStringLiteral("!"); };
        QCoro::waitFor(app::setUpWindow());
        settle();
        // Taken off before the first comparison, since a failed one returns at once and would
        // leave the hook in place for later tests.
        app::frameHooks().translate = {};
        QCOMPARE(m_window->methods(),
                 (QStringList{QStringLiteral("ensureInitialized"),
                              QStringLiteral("waitUntilReadyToShow"), QStringLiteral("show"),
                              QStringLiteral("focus")}));
        const QVariantMap options = m_window->arguments(QStringLiteral("waitUntilReadyToShow"));
        QCOMPARE(
            options.value(QStringLiteral("size")).toMap().value(QStringLiteral("width")).toInt(),
            375);
        QCOMPARE(options.value(QStringLiteral("minimumSize"))
                     .toMap()
                     .value(QStringLiteral("height"))
                     .toInt(),
                 700);
        QVERIFY(options.value(QStringLiteral("center")).toBool());
        QCOMPARE(m_tray->methods(),
                 (QStringList{QStringLiteral("initSystemTray"), QStringLiteral("setContextMenu")}));
        const QVariantMap tray = m_tray->arguments(QStringLiteral("initSystemTray"));
        QCOMPARE(tray.value(QStringLiteral("iconPath")).toString(),
                 QStringLiteral("assets/windows/app_icon.ico"));
        QCOMPARE(tray.value(QStringLiteral("toolTip")).toString(), QString());
        QCOMPARE(tray.value(QStringLiteral("isTemplate")).toBool(), false);
        QStringList labels;
        for (const QVariant &item : m_tray->arguments(QStringLiteral("setContextMenu"))
                                        .value(QStringLiteral("items"))
                                        .toList())
            labels << item.toMap().value(QStringLiteral("label")).toString();
        QCOMPARE(labels, (QStringList{QStringLiteral("show!"), QStringLiteral("Hide"),
                                      QStringLiteral("Exit")}));
    }

    void sendsTheMenuAgainInTheStartUpLanguage() {
        QCoro::waitFor(app::setUpTray());
        // arguments() finds the first call, so the menu sent by setUpTray() has to go before the
        // refreshed one can be seen.
        m_tray->clear();
        app::frameHooks().translate = [](const QString &key) {
            return key == QStringLiteral("show") ? QStringLiteral("Anzeigen") : key;
        };
        app::refreshTrayMenu();
        settle();
        app::frameHooks().translate = {};
        const QVariantList items = m_tray->arguments(QStringLiteral("setContextMenu"))
                                       .value(QStringLiteral("items"))
                                       .toList();
        QCOMPARE(items.value(0).toMap().value(QStringLiteral("label")).toString(),
                 QStringLiteral("Anzeigen"));
    }

    // Without the window facility the start goes on, and the tray is still built.
    void goesOnWithoutAWindowFacilityAndStillBuildsTheTray() {
        // Destroying the fake removes the host's handler, which is how a missing facility is
        // played here.
        m_window.reset();
        QCoro::waitFor(app::setUpWindow());
        settle();
        QCOMPARE(m_tray->methods(),
                 (QStringList{QStringLiteral("initSystemTray"), QStringLiteral("setContextMenu")}));
        m_tray.reset();
        // With the tray gone as well no calls are compared; the set-up only has to finish.
        QCoro::waitFor(app::setUpWindow());
    }

    void answersTheTraysEventsAndMenu_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QStringList>("calls");
        // Showing goes out on the tray's own channel as showAppWindow, not as the window channel's
        // show. The double-click row expects an empty list: it must cause no call at all.
        QTest::newRow("click") << "onTrayEvent"
                               << eventArguments(QStringLiteral("eventName"),
                                                 QStringLiteral("click"))
                               << QStringList{QStringLiteral("showAppWindow")};
        QTest::newRow("right-click")
            << "onTrayEvent"
            << eventArguments(QStringLiteral("eventName"), QStringLiteral("right-click"))
            << QStringList{QStringLiteral("popUpContextMenu")};
        QTest::newRow("double-click")
            << "onTrayEvent"
            << eventArguments(QStringLiteral("eventName"), QStringLiteral("double-click"))
            << QStringList();
        QTest::newRow("show") << "onMenuItemClick"
                              << eventArguments(QStringLiteral("key"), QStringLiteral("show"))
                              << QStringList{QStringLiteral("showAppWindow")};
        QTest::newRow("hide") << "onMenuItemClick"
                              << eventArguments(QStringLiteral("key"), QStringLiteral("hide"))
                              << QStringList{QStringLiteral("hideAppWindow")};
    }
    void answersTheTraysEventsAndMenu() {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QStringList, calls);
        QCoro::waitFor(app::setUpTray());
        // Drops the calls of the set-up, so only the reaction to the event is left to compare.
        m_tray->clear();
        m_tray->send(method, arguments);
        settle();
        QCOMPARE(m_tray->methods(), calls);
    }

    void exitDestroysTheWindowAndStopsACoreThatMayRun_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("stops");
        // A stop is expected in connecting, connected and reloading. In disconnected and
        // disconnecting the hook must not run, yet the window is destroyed in all five states.
        QTest::newRow("disconnected") << int(app::ConnectionState::disconnected) << 0;
        QTest::newRow("connecting") << int(app::ConnectionState::connecting) << 1;
        QTest::newRow("connected") << int(app::ConnectionState::connected) << 1;
        QTest::newRow("disconnecting") << int(app::ConnectionState::disconnecting) << 0;
        QTest::newRow("reloading") << int(app::ConnectionState::reloading) << 1;
    }
    void exitDestroysTheWindowAndStopsACoreThatMayRun() {
        QFETCH(int, state);
        QFETCH(int, stops);
        int stopped = 0;
        // The hook keeps a reference to the local counter, so it is removed again below, after
        // settle() has let the exit run and before a comparison can return.
        app::frameHooks().stopCore = [&stopped]() -> QCoro::Task<> {
            ++stopped;
            co_return;
        };
        app::SessionState::instance().connectionState() = app::ConnectionState(state);
        QCoro::waitFor(app::setUpTray());
        m_tray->send(QStringLiteral("onMenuItemClick"),
                     eventArguments(QStringLiteral("key"), QStringLiteral("exit")));
        settle();
        app::frameHooks().stopCore = {};
        // The session state is a shared instance; without this, a row's state would carry over
        // into the tests that follow.
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
        QCOMPARE(stopped, stops);
        QCOMPARE(m_window->methods(), QStringList{QStringLiteral("destroy")});
        QCOMPARE(m_log->messages(), QStringList{QStringLiteral("click exit")});
    }

    // Closing hides the window to the tray where the desktop has one, and minimises it where it
    // has none (or the tray facility cannot say): hidden there, it would have no way back.
    void hidesTheWindowOnCloseAndFollowsTheFocus_data() {
        QTest::addColumn<QVariant>("trayAvailable");
        QTest::addColumn<QStringList>("trayCalls");
        QTest::addColumn<QString>("windowCall");
        QTest::newRow("tray") << QVariant(true)
                              << QStringList{"isSystemTrayAvailable", "hideAppWindow"} << "";
        QTest::newRow("no tray") << QVariant(false) << QStringList{"isSystemTrayAvailable"}
                                 << "minimize";
        // An invalid QVariant means the fake is given no answer and replies null, which must count
        // as no tray. An empty windowCall, as in the first row, means that the window channel gets
        // no further call.
        QTest::newRow("tray facility without an answer")
            << QVariant() << QStringList{"isSystemTrayAvailable"} << "minimize";
    }
    void hidesTheWindowOnCloseAndFollowsTheFocus() {
        QFETCH(QVariant, trayAvailable);
        QFETCH(QStringList, trayCalls);
        QFETCH(QString, windowCall);
        if (trayAvailable.isValid())
            m_tray->answer(QStringLiteral("isSystemTrayAvailable"), trayAvailable);
        QCoro::waitFor(app::interceptWindowClose(
            app::WindowListener{app::onWindowEvent, app::hideWindowOnClose}));
        QCOMPARE(m_window->methods(), QStringList{QStringLiteral("setPreventClose")});
        QVERIFY(m_window->arguments(QStringLiteral("setPreventClose"))
                    .value(QStringLiteral("isPreventClose"))
                    .toBool());
        auto &focused = app::SessionState::instance().windowFocused();
        // Restore alone must not set the flag, and the second focus sets it again so that close
        // can be seen to clear it. Read after each event, the flag runs false, false, true, false,
        // true, false.
        const QStringList names{QStringLiteral("minimize"), QStringLiteral("restore"),
                                QStringLiteral("focus"),    QStringLiteral("blur"),
                                QStringLiteral("focus"),    QStringLiteral("close")};
        QList<bool> seen;
        for (const QString &name : names) {
            m_window->send(QStringLiteral("onEvent"),
                           eventArguments(QStringLiteral("eventName"), name));
            seen << focused.value();
        }
        QCOMPARE(seen, (QList<bool>{false, false, true, false, true, false}));
        settle();
        QCOMPARE(m_log->messages(), QStringList{QStringLiteral("onWindowClose")});
        QCOMPARE(m_tray->methods(), trayCalls);
        // The call made at registration is still in the list. Hiding goes out on the tray channel,
        // so only the minimise cases add a window call.
        QStringList windowCalls{QStringLiteral("setPreventClose")};
        if (!windowCall.isEmpty())
            windowCalls << windowCall;
        QCOMPARE(m_window->methods(), windowCalls);
        // The registration isn't tied to the fakes, so it is undone by hand before the next row
        // registers again.
        app::removeWindowListener();
    }

    void switchesTheTrayIconWithTheConnection() {
        // Neither call is awaited, yet the recorded order must be the connected icon, then the
        // plain one. values() is used below because arguments() would show only the first.
        app::setTrayConnectedIcon(true);
        app::setTrayConnectedIcon(false);
        settle();
        QCOMPARE(m_tray->values(QStringLiteral("setSystemTrayInfo"), QStringLiteral("iconPath")),
                 (QStringList{QStringLiteral("assets/windows/app_icon_connected.ico"),
                              QStringLiteral("assets/windows/app_icon.ico")}));
    }

    void setsNotificationsUpAndShowsTheWindowOnAClick() {
        frametest::setUpAppContext();
        app::NotificationService &service = app::NotificationService::instance();
        // The answer has to be in place before initNotifications() asks for it, or the fake would
        // reply null.
        m_notifications->answer(QStringLiteral("setup"), true);
        QCoro::waitFor(app::initNotifications(service));
        QVERIFY(service.isSetUp());
        const QVariantMap setup = m_notifications->arguments(QStringLiteral("setup"));
        QCOMPARE(setup.value(QStringLiteral("appName")).toString(), QStringLiteral("Plimo X"));
        QCOMPARE(setup.value(QStringLiteral("shortcutPolicy")).toString(),
                 QStringLiteral("requireCreate"));

        app::DesktopNotification notification;
        notification.title = QStringLiteral("Plimo X");
        notification.body = QStringLiteral("office Wi-Fi");
        // The application supplies the identifier: the host receives it in show and sends it back
        // in onClick, which is how a click is matched to its notification.
        const QString id = frametest::awaitTask(app::showNotification(notification));
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_notifications->arguments(QStringLiteral("show"))
                     .value(QStringLiteral("identifier"))
                     .toString(),
                 id);
        m_notifications->send(QStringLiteral("onClick"),
                              eventArguments(QStringLiteral("identifier"), id));
        settle();
        // The window set-up isn't run in this test, so show and focus are the click's whole effect
        // on the window channel. The notification is then closed under its own identifier.
        QCOMPARE(m_window->methods(),
                 (QStringList{QStringLiteral("show"), QStringLiteral("focus")}));
        QCOMPARE(m_notifications->methods().last(), QStringLiteral("close"));
        QCOMPARE(m_notifications->arguments(QStringLiteral("close"))
                     .value(QStringLiteral("identifier"))
                     .toString(),
                 id);
    }
};

// Window and tray exist only as channel messages here, so a QCoreApplication is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestWindowShell)
#include "tst_windowshell.moc"
