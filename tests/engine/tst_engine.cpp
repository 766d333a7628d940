/*
 * Tests the engine's message channels, its plug-in registration, the loading of an application
 * library and the handling of window events. For channels, callInto awaits the answer in a
 * coroutine while call runs the event loop, and the tests compare the text that comes back. Both
 * ends live in this one process and meet by channel name, so a channel test makes a Host and an
 * App object with the same name. The engine tests build on projectWith and a fresh temporary
 * folder for the assets.
 */
#include "engine/engine.h"
#include "engine/methodchannel.h"
#include "engine/viewcontroller.h"

#include "host/plugins/pluginregistrant.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using engine::ChannelSide;
using engine::MethodCall;
using engine::MethodCallError;
using engine::MethodChannel;

namespace {

QCoro::Task<QVariant> echo(MethodCall call) {
    co_return QVariant(call.method + QLatin1Char(':') + call.arguments.toString());
}

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the handler call directly instead of being stored in the task and
// thrown where that is awaited.
QCoro::Task<QVariant> failing(MethodCall) {
    throw MethodCallError(QStringLiteral("busy"), QStringLiteral("try later"));
    co_return {};
}

// The method and arguments are taken by value so that the coroutine's frame owns them across the
// suspension. The channel is only pointed to and has to live until the call ends.
QCoro::Task<> callInto(const MethodChannel *channel, QString method, QVariant args,
                       QString *outcome, bool *done) {
    // Only MethodCallError becomes text here. Another exception would stay in the dropped task
    // with done still false, and call would report "timed out".
    try {
        *outcome = (co_await channel->invokeMethod(method, args)).toString();
    } catch (const MethodCallError &error) {
        *outcome = QStringLiteral("error ") + error.code();
    }
    *done = true;
}

// Runs the call to its end on the event loop; answers the value or the error code.
QString call(const MethodChannel &channel, const QString &method, const QVariant &args = {}) {
    QString outcome;
    bool done = false;
    // The task starts running at once and its handle is dropped; done is what tells that it ended.
    callInto(&channel, method, args, &outcome, &done);
    if (!QTest::qWaitFor([&done] { return done; }, 5000))
        return QStringLiteral("timed out");
    return outcome;
}

engine::EngineProject projectWith(const QString &assets, const QString &library) {
    engine::EngineProject project;
    project.assetsPath = assets;
    project.applicationLibraryPath = library;
    // The tests here never create this file; they run with a folder that has no icudtl.dat in it.
    project.icuDataPath = assets + QStringLiteral("/icudtl.dat");
    return project;
}

} // namespace

// Qt Test runs each private slot as a test, except that one ending in _data supplies the rows for
// the slot of the same name.
class TestEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void channelsCallBothWays() {
        MethodChannel host(QStringLiteral("test.both"), ChannelSide::Host);
        MethodChannel app(QStringLiteral("test.both"), ChannelSide::App);
        host.setMethodCallHandler(&echo);
        app.setMethodCallHandler(&echo);
        // The echo handler joins the method, a colon and the argument as text, so "fromApp" with
        // the number 1 comes back as "fromApp:1".
        QCOMPARE(call(app, QStringLiteral("fromApp"), 1), QStringLiteral("fromApp:1"));
        QCOMPARE(call(host, QStringLiteral("fromHost"), QStringLiteral("x")),
                 QStringLiteral("fromHost:x"));
        host.setMethodCallHandler({});
        app.setMethodCallHandler({});
    }

    void handlerRunsFromTheEventLoopNotInsideTheCaller() {
        MethodChannel host(QStringLiteral("test.async"), ChannelSide::Host);
        bool handled = false;
        // The handler writes to a local variable, which is destroyed before host because it was
        // declared later. That is why the handler is taken out at the end of the test.
        host.setMethodCallHandler([&handled](MethodCall) -> QCoro::Task<QVariant> {
            handled = true;
            co_return QVariant();
        });
        MethodChannel app(QStringLiteral("test.async"), ChannelSide::App);
        auto pending = app.invokeMethod(QStringLiteral("m"));
        // The event loop has not run since the call was made, so a handler that had already run
        // would have been called from inside invokeMethod.
        QVERIFY(!handled);
        QTRY_VERIFY(handled);
        host.setMethodCallHandler({});
    }

    void failuresReachTheCaller() {
        MethodChannel host(QStringLiteral("test.errors"), ChannelSide::Host);
        MethodChannel app(QStringLiteral("test.errors"), ChannelSide::App);
        // No handler is set yet, and the caller gets an error rather than waiting for an answer.
        // Once the failing handler is in, the same call brings back that handler's own code,
        // "busy".
        QCOMPARE(call(app, QStringLiteral("anything")), QStringLiteral("error notImplemented"));
        host.setMethodCallHandler(&failing);
        QCOMPARE(call(app, QStringLiteral("anything")), QStringLiteral("error busy"));
        host.setMethodCallHandler({});
    }

    void pluginsRegisterInTheirOrderAndAnswerUnknownMethods() {
        QTemporaryDir assets;
        engine::Engine engine(projectWith(assets.path(), QStringLiteral(TEST_APP_LIBRARY)));
        host::registerPlugins(&engine);
        // The order matters as well as the names: the lists are compared element by element, so a
        // plug-in added or moved in the registration needs the same change here.
        const QStringList expected{"AutoUpdaterPlugin",
                                   "ConnectivityPlugin",
                                   "ContextMenuPlugin",
                                   "WebviewWindowPlugin",
                                   "DeviceRegionPlugin",
                                   "FileSelectorPlugin",
                                   "HostedAuthPluginCApi",
                                   "HostedCorePluginCApi",
                                   "DesktopNotificationsPlugin",
                                   "VelonetLibWindowsPluginCApi",
                                   "PermissionsPlugin",
                                   "PluginTolvexPluginCApi",
                                   "KestrumUtilsPluginCApi",
                                   "ScreenInfoPlugin",
                                   "SharePlugin",
                                   "SystemTrayPlugin",
                                   "UrlLauncherPlugin",
                                   "WindowManagerPlugin",
                                   "BringWindowToFrontPlugin"};
        QCOMPARE(engine.pluginNames(), expected);
        QCOMPARE(host::pluginRegistrationOrder(), expected);

        MethodChannel tray(QStringLiteral("system_tray"), ChannelSide::App);
        QCOMPARE(call(tray, QStringLiteral("noSuchMethod")),
                 QStringLiteral("error notImplemented"));
        MethodChannel webview(QStringLiteral("webview_window"), ChannelSide::App);
        QVariantMap titleBar{{QStringLiteral("windowId"), 7}, {QStringLiteral("arg"), 0}};
        // The answer is compared as text, in which a boolean true reads "true". This test has made
        // no window with the number 7.
        QCOMPARE(call(webview, QStringLiteral("runTitleBar"), titleBar), QStringLiteral("true"));
    }

    void runLoadsTheLibraryAndCallsItsEntryWithTheArguments() {
        QTemporaryDir assets;
        auto project = projectWith(assets.path(), QStringLiteral(TEST_APP_LIBRARY));
        project.entryPointArguments =
            QStringList{QStringLiteral("web_view_title_bar"), QStringLiteral("3")};
        engine::Engine engine(project);
        QVERIFY(engine.run());
        QCOMPARE(engine.property("entryArguments").toStringList(), project.entryPointArguments);
        QCOMPARE(engine.property("entryName").toString(), QStringLiteral("main"));

        // The name picks the exported function: "other" leads to plimoEntryPoint_other in the test
        // library. A second engine is made for it, and since the library writes its properties on
        // the engine it is given, the two results stay apart.
        project.entryPointName = QStringLiteral("other");
        engine::Engine named(project);
        QVERIFY(named.run());
        QCOMPARE(named.property("entryName").toString(), QStringLiteral("other"));
    }

    // Each row breaks one thing and gives a piece of text that the error message has to contain,
    // such as the full symbol name plimoEntryPoint_missing for the entry "missing".
    void runFailsWithAReason_data() {
        QTest::addColumn<bool>("assetsExist");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no assets") << false << QStringLiteral(TEST_APP_LIBRARY) << QString()
                                   << QStringLiteral("assets folder");
        QTest::newRow("no library") << true << QStringLiteral("/nonexistent/app.so") << QString()
                                    << QStringLiteral("app.so");
        QTest::newRow("no entry point")
            << true << QStringLiteral(TEST_APP_LIBRARY) << QStringLiteral("missing")
            << QStringLiteral("plimoEntryPoint_missing");
    }

    void runFailsWithAReason() {
        QFETCH(bool, assetsExist);
        QFETCH(QString, library);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        QTemporaryDir assets;
        // The "gone" folder is looked for inside a new temporary folder, so it cannot exist by
        // chance.
        auto project = projectWith(assetsExist ? assets.path() : assets.path() + "/gone", library);
        project.entryPointName = entry;
        engine::ViewController controller(375, 700, project);
        // A failed start shows as a null engine on a controller that still exists and can be asked
        // for the reason.
        QCOMPARE(controller.engine(), nullptr);
        QVERIFY2(controller.errorString().contains(reason), qPrintable(controller.errorString()));
    }

    void topLevelDelegatesSeeEventsFirst() {
        QTemporaryDir assets;
        engine::Engine engine(projectWith(assets.path(), QStringLiteral(TEST_APP_LIBRARY)));
        int seen = 0;
        const int id =
            engine.registerTopLevelWindowEventDelegate([&seen](QWindow *, QEvent *event) {
                ++seen;
                return event->type() == QEvent::Close;
            });
        QEvent close(QEvent::Close);
        QEvent other(QEvent::Show);
        QVERIFY(engine.handleTopLevelWindowEvent(nullptr, &close));
        QVERIFY(!engine.handleTopLevelWindowEvent(nullptr, &other));
        engine.unregisterTopLevelWindowEventDelegate(id);
        QVERIFY(!engine.handleTopLevelWindowEvent(nullptr, &close));
        // The delegate counted the first Close and the Show. The second Close came after it was
        // unregistered, so the count stays at 2.
        QCOMPARE(seen, 2);
    }
};

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
