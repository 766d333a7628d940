/*
 * Sends method calls to the native channels the way the host would and checks what they leave
 * behind. A call goes through Messenger on the App side, and its effect shows in the session
 * state, the operation log, the hooks that record into the test object, or a handler set up on the
 * Host side. The log sink and the hooks are installed once, before the channels are registered.
 * Between tests only the state list and the log file are emptied, so the pushed texts and the
 * office Wi-Fi count carry over.
 */
#include "app/core/nativechannels.h"

#include "app/core/coreseams.h"
#include "app/frame/applogger.h"
#include "app/frame/sessionstate.h"
#include "coretestenv.h"

#include <QRegularExpression>

using namespace app;
using engine::ChannelSide;
using engine::Messenger;
using engine::MethodCall;

namespace {

QVariant callFromHost(const QString &channel, const QString &method,
                      const QVariant &argument = {}) {
    return coretest::await(
        Messenger::instance().send(ChannelSide::App, channel, {method, argument}));
}

// Looks for a MethodCallError raised by the handler. A call that is merely ignored does not count
// as a failure, because it answers with a null QVariant.
bool callFails(const QString &channel, const QString &method, const QVariant &argument) {
    return coretest::throws<engine::MethodCallError>(
        Messenger::instance().send(ChannelSide::App, channel, {method, argument}));
}

// A complete entry that tests vary by level or by taking out one key. The log shows it as
// file.function:line, two dashes and the message.
QVariantMap nativeLogEntry(const QString &level) {
    return {{"level", level},
            {"file", "tunnel.cpp"},
            {"function", "start"},
            {"line", 42},
            {"message", "boom"}};
}

} // namespace

class TestNativeChannels : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // States in the order the reporter received them, so comparing the whole list also shows that
    // nothing was reported twice.
    QList<int> m_states;
    QString m_logPath;
    int m_officeChecks = 0;
    QStringList m_pushed;

    // Reads the file anew on each call. A file that cannot be opened gives an empty list, so
    // value(0) on the result is an empty string and the check fails without an index error.
    QStringList logLines() const {
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() {
        coretest::useFolders(m_dir);
        m_logPath = m_dir.filePath("operation.log");
        AppLogger::instance().attachSink(std::make_unique<LogFileSink>(
            m_logPath, LogFileSink::defaultSizeLimit, [](const QString &) {}));
        // This hook and the two below capture the test object and stay installed, so no channel
        // call may run after the object is gone.
        setConnectionStateReporter([this](int state) { m_states << state; });
        nativeChannelHooks().checkOfficeWifi = [this]() -> QCoro::Task<> {
            ++m_officeChecks;
            co_return;
        };
        nativeChannelHooks().handlePushMessage = [this](const QString &text) { m_pushed << text; };
        registerNativeChannels();
    }

    void init() {
        m_states.clear();
        // With the old file gone, the first line read back in a test is the first one its own
        // calls logged.
        QFile::remove(m_logPath);
    }

    void connectionStateOnEitherChannel_data() {
        QTest::addColumn<QString>("channel");
        QTest::newRow("Vanto") << "Vanto";
        QTest::newRow("core bridge") << "velonet_lib_android";
    }

    void connectionStateOnEitherChannel() {
        QFETCH(QString, channel);
        // A handled call also answers with a null QVariant, exactly like the unknown method below,
        // so m_states is what tells the two apart.
        QCOMPARE(callFromHost(channel, "updateVPNStatus", 2), QVariant());
        QCOMPARE(m_states, QList<int>{2});
        // A text where the state belongs is the caller's error; nothing happens.
        QVERIFY(callFails(channel, "updateVPNStatus", QStringLiteral("2")));
        QCOMPARE(m_states, QList<int>{2});
        QCOMPARE(callFromHost(channel, "noSuchMethod", 1), QVariant());
        QCOMPARE(m_states, QList<int>{2});
    }

    void onlyVantoServesTheApplicationMethods() {
        // Starting from signIn makes the two calls distinguishable: the core bridge must leave it
        // alone, and the same method on Vanto must turn it into offLine.
        SessionState::instance().signState() = SignState::signIn();
        QCOMPARE(callFromHost("velonet_lib_android", "websocketOffline"), QVariant());
        QCOMPARE(SessionState::instance().signState().value(), SignState::signIn());

        QCOMPARE(callFromHost("Vanto", "websocketOffline"), QVariant());
        QCOMPARE(SessionState::instance().signState().value(), SignState::offLine());
        QVERIFY(m_states.isEmpty());
        QVERIFY(logLines().value(0).endsWith(" INFO receive websocket offline channel method"));
    }

    void reloadRulesChecksTheOfficeWifiFirst() {
        // Cleared first, so that the true value found below can only come from the call.
        SessionState::instance().rulesReloadNeeded() = false;
        // init() does not reset this count, so the test does it before relying on an exact 1.
        m_officeChecks = 0;
        callFromHost("Vanto", "reloadRules");
        QCOMPARE(m_officeChecks, 1);
        QVERIFY(SessionState::instance().rulesReloadNeeded().value());
        QVERIFY(logLines().value(0).endsWith(" INFO receive reload rules channel method"));
    }

    void nativeLogLevels_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("label");
        QTest::newRow("verbose") << "verbose"
                                 << "VERBOSE";
        QTest::newRow("debug") << "debug"
                               << "DEBUG";
        QTest::newRow("warning") << "warning"
                                 << "WARNING";
        QTest::newRow("error") << "error"
                               << "ERROR";
        QTest::newRow("wtf") << "wtf"
                             << "WTF";
        // Levels are matched with their case: "Error" is not "error" and falls back to INFO, as
        // the unknown "fatal" does.
        QTest::newRow("capital letter") << "Error"
                                        << "INFO";
        QTest::newRow("unknown") << "fatal"
                                 << "INFO";
    }

    void nativeLogLevels() {
        QFETCH(QString, level);
        QFETCH(QString, label);
        callFromHost("Vanto", "nativeLog", nativeLogEntry(level));
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        // A UTC time with three to six fraction digits, then the label as group 1 and the rest of
        // the line as group 2. Being static, the pattern is built once for all rows.
        static const QRegularExpression shape(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3,6}Z (\w+) (.*)$)"));
        const auto match = shape.match(lines[0]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(match.captured(1), label);
        QCOMPARE(match.captured(2), QStringLiteral("tunnel.cpp.start:42 \u2014\u2014 boom"));
    }

    void nativeLogWithoutLineIsRefused() {
        QVariantMap entry = nativeLogEntry("debug");
        // An entry without its line number is refused as a whole, so the log must stay empty
        // instead of showing a partial line.
        entry.remove("line");
        QVERIFY(callFails("Vanto", "nativeLog", entry));
        QVERIFY(logLines().isEmpty());
    }

    void pushMessagesAndQuit() {
        // The JSON text must reach the hook unchanged, as a string and not as a parsed object.
        callFromHost("Vanto", "receiveWebsocketMsg", QStringLiteral("{\"code\":5010}"));
        QCOMPARE(m_pushed, QStringList{"{\"code\":5010}"});
        // The quit request destroys the main window through the window facility.
        QStringList windowCalls;
        // The handler writes to a local list by reference, so it is taken off again before the
        // test returns.
        Messenger::instance().setHandler(ChannelSide::Host, "window_manager",
                                         [&windowCalls](MethodCall call) -> QCoro::Task<QVariant> {
                                             windowCalls << call.method;
                                             co_return QVariant();
                                         });
        QCOMPARE(callFromHost("Vanto", "quitAppEnable"), QVariant());
        // Polled, because the destroy call may arrive after quitAppEnable has been answered.
        QTRY_COMPARE(windowCalls, QStringList{"destroy"});
        Messenger::instance().setHandler(ChannelSide::Host, "window_manager", {});
    }

    void killSwitchGoesToTheNativeSide() {
        // No Host handler for Vanto is set yet, so the request has nobody to answer it and must
        // surface as an error, not as a quiet false.
        QVERIFY(coretest::throws<engine::MethodCallError>(killSwitchStatusChange(true)));
        QVariant received;
        Messenger::instance().setHandler(ChannelSide::Host, "Vanto",
                                         [&received](MethodCall call) -> QCoro::Task<QVariant> {
                                             received = call.arguments;
                                             co_return QVariant(true);
                                         });
        QVERIFY(coretest::await(killSwitchStatusChange(true)));
        QCOMPARE(received, QVariant(true));
        Messenger::instance().setHandler(ChannelSide::Host, "Vanto", {});
    }

    void corePlatformAnswersTheQueries() {
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");
        QCOMPARE(corePlatform().defaultGatewayIp(), QStringLiteral("192.168.1.1"));
        QCOMPARE(corePlatform().otherVpnAdapterPatterns().size(), 7);
        QVERIFY(!corePlatform().queryOsVersion().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNativeChannels)
#include "tst_nativechannels.moc"
