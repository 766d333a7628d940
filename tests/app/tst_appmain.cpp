/*
 * Runs the application's entry coroutine inside the test process and checks what it leaves behind.
 * The title-bar arguments are first parsed on their own, then run for real against a channel
 * handler that plays the host; after that an empty argument list goes through the normal start,
 * and the settings are read back from the context singleton. Qt Test runs the slots in the order
 * they are declared, and the title-bar run depends on it: it expects a context without a
 * configuration, which the later start fills for the rest of the process.
 */
#include "app/frame/appcontext.h"
#include "app/frame/appidentity.h"
#include "app/frame/appmain.h"

#include "engine/engine.h"
#include "engine/methodchannel.h"

#include <QTemporaryDir>
#include <QTest>

using app::TitleBarRequest;

// The data table carries its values through QVariant, so the optional has to be a declared
// metatype before addColumn and QFETCH can use it. The macro specialises a template and must stay
// at global scope.
Q_DECLARE_METATYPE(std::optional<TitleBarRequest>)

namespace {

// A QCoro task starts running when it is called, so callers drop the result and poll `done` from
// the event loop. If app::main throws, the flag stays false and the caller's wait fails by
// timeout.
QCoro::Task<> runMain(QStringList arguments, bool *done) {
    co_await app::main(std::move(arguments));
    *done = true;
}

} // namespace

class TestAppMain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A failed check in initTestCase skips every test, so nothing runs with the user's real
        // directories.
        QVERIFY(m_home.isValid());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            // The variable's name doubles as the directory name, for example XDG_DATA_HOME below
            // the temporary home. All of this has to be set before the first app::main call.
            QDir().mkpath(m_home.filePath(QLatin1String(name)));
            qputenv(name, m_home.filePath(QLatin1String(name)).toUtf8());
        }
    }

    void titleBarRequest_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<TitleBarRequest>>("request");
        const auto none = std::optional<TitleBarRequest>();
        QTest::newRow("no arguments") << QStringList{} << none;
        QTest::newRow("window 7, second value defaults to 0")
            << QStringList{"web_view_title_bar", "7"} << std::optional(TitleBarRequest{7, 0});
        QTest::newRow("both values") << QStringList{"web_view_title_bar", "3", "12"}
                                     << std::optional(TitleBarRequest{3, 12});
        // The two values fail differently: an unreadable second one falls back to 0, as a missing
        // one does, while an unreadable window id leaves no request at all.
        QTest::newRow("second value does not parse")
            << QStringList{"web_view_title_bar", "3", "x"} << std::optional(TitleBarRequest{3, 0});
        QTest::newRow("window id does not parse") << QStringList{"web_view_title_bar", "x"} << none;
        QTest::newRow("mode word alone") << QStringList{"web_view_title_bar"} << none;
        QTest::newRow("other first argument") << QStringList{"--verbose", "7"} << none;
    }

    void titleBarRequest() {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<TitleBarRequest>, request);
        QCOMPARE(app::titleBarRequestFrom(arguments), request);
    }

    void titleBarModeAsksTheWebviewFacilityAndNothingElse() {
        QTemporaryDir assets;
        engine::EngineProject project;
        project.assetsPath = assets.path();
        engine::Engine engine(project);
        QVariant received;
        // Host end of the channel in the same process, so the call app::main makes is answered by
        // the handler below.
        engine::MethodChannel webview(QStringLiteral("webview_window"), engine::ChannelSide::Host);
        webview.setMethodCallHandler([&received](engine::MethodCall call) -> QCoro::Task<QVariant> {
            received = QVariantMap{{QStringLiteral("method"), call.method},
                                   {QStringLiteral("arguments"), call.arguments}};
            co_return true;
        });
        bool done = false;
        runMain(QStringList{QStringLiteral("web_view_title_bar"), QStringLiteral("7")}, &done);
        // Spins the event loop, without which the channel call and its reply could not be
        // delivered.
        QTRY_VERIFY(done);
        const QVariantMap call = received.toMap();
        QCOMPARE(call.value(QStringLiteral("method")).toString(), QStringLiteral("runTitleBar"));
        const QVariantMap args = call.value(QStringLiteral("arguments")).toMap();
        QCOMPARE(args.value(QStringLiteral("windowId")).toLongLong(), 7);
        // Only "7" was passed, so this 0 is the parser's default travelling through to the host.
        QCOMPARE(args.value(QStringLiteral("arg")).toLongLong(), 0);
        // Title-bar mode ends without loading a configuration. The check holds only while this
        // slot runs ahead of the normal start.
        QVERIFY(!app::AppContext::instance().hasConfig());
        // The handler writes to the local `received`, so it is taken off before that goes out of
        // scope.
        webview.setMethodCallHandler({});
    }

    void initChainFillsTheContextFromTheSettings() {
        QTemporaryDir assets;
        engine::EngineProject project;
        project.assetsPath = assets.path();
        engine::Engine engine(project);
        bool done = false;
        runMain(QStringList{}, &done);
        // The full start is given ten seconds instead of the macro's usual five.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        const app::AppContext &context = app::AppContext::instance();
        QCOMPARE(context.environment(), app::EnvironmentType::product);
        const app::AppConfig &config = context.config();
        QCOMPARE(config.displayName, QStringLiteral("Plimo X"));
        QCOMPARE(config.apiBaseUrl, QStringLiteral("https://localhost:47443"));
        QCOMPARE(config.webSocketUrl, QStringLiteral("wss://localhost:47445/kvx/ws"));
        QCOMPARE(config.webSignInUrl, QStringLiteral("https://localhost:47443/auth/sign-in"));
        QCOMPARE(config.updateFeedUrl,
                 QStringLiteral("https://localhost:47444/vantoqor_ie/windows/appcast.xml"));
        QCOMPARE(config.hiddenLogTapCount, 30);
        QCOMPARE(config.hiddenVersionTapCount, 30);
        QCOMPARE(config.callbackScheme, QStringLiteral("vantoqor"));
        QCOMPARE(context.isReleaseBuild(), bool(PLIMOX_RELEASE_BUILD));
        QCOMPARE(context.isDebugBuild(), !bool(PLIMOX_RELEASE_BUILD));
    }

    void identityOfTheDevice() {
        const QString version = app::readOsVersion();
        QVERIFY(!version.isEmpty());
        // The label is the version with a fixed prefix: a version of 10.0 gives windows_10.0.
        QCOMPARE(app::deviceOsLabelText(), QStringLiteral("windows_") + version);
        QCOMPARE(app::cachedDeviceNameText(), app::readDeviceName());
        QVERIFY(!app::cachedDeviceNameText().isEmpty());
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestAppMain)
#include "tst_appmain.moc"
