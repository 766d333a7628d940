// The push channel against the stand-in's websocket server: the opening handshake, the backend's
// codes, the reconnect policy with its timers run by hand, and the connectivity wait.
#include "app/api/backendapi.h"
#include "app/api/connectivitychanges.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/signedin/pushchannelmanager.h"
#include "engine/methodchannel.h"
#include "tests/api/backendfixture.h"
#include "tests/fakes/awaittask.h"
#include "tests/signedin/faketimers.h"
#include "tests/signedin/pushfixture.h"
#include "vendor-sim/backend/pushserver.h"

#include <QCoreApplication>
#include <QTest>
#include <QVariantMap>

#include <memory>

using namespace std::chrono_literals;
using app::WebSocketState;
using app::signedin::PushChannelManager;
using app::signedin::PushSocket;

namespace {

// One instance serves the whole process, so a channel left open by one test would reach into the
// next; cleanup() closes it.
PushChannelManager &manager() {
    return PushChannelManager::instance();
}

// A push message of exactly `bytes` bytes of UTF-8 that carries the code.
QString codeMessage(int code, qint64 bytes) {
    const QString frame =
        QStringLiteral(R"({"data":{"operateCode":%1,"notice_data":{"padding":"%2"}}})");
    // The size with empty padding but with the code in place, because the digits count too. A
    // four-digit code gives 58 bytes, so a message of 1000 bytes gets 942 times "x", one byte each
    // in UTF-8. The requested size must not be below this one, or the result is longer than asked.
    const qsizetype fixed = frame.arg(code).arg(QString()).toUtf8().size();
    return frame.arg(code).arg(QString(bytes - fixed, u'x'));
}

// Plays the host side of the connectivity channel. The list is taken by value so that the
// coroutine keeps its own copy across a suspension.
QCoro::Task<> reportConnectivity(QStringList kinds) {
    const engine::MethodChannel host(QStringLiteral("connectivity"), engine::ChannelSide::Host);
    QVariantMap event;
    event.insert(QStringLiteral("kinds"), kinds);
    co_await host.invokeMethod(QStringLiteral("onConnectivityChanged"), event);
}

// The reconnect delays in seconds of `attempts` connections in a row that all fail.
QList<qint64> backoffSchedule(int attempts) {
    // Takes the delays from the application's own function, so a comparison with it shows that the
    // socket moves one step on per failure. The values themselves are pinned by
    // reconnectDelayGrowsWithTheAttemptCount(). Four attempts give 1, 3, 3, 3.
    QList<qint64> delays;
    for (int attempt = 0; attempt < attempts; ++attempt)
        delays.append(app::signedin::pushReconnectDelay(attempt).count());
    return delays;
}

} // namespace

// Each test looks at both ends: push() tells what the server saw, socket() and log() what the
// client made of it. Network traffic is real and awaited, but a timer from m_timers ends only when
// a test fires it, so a delay of 600 s costs nothing. init() sets the starting state and cleanup()
// takes the channel down again.
class TestPushChannel : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<vendorsim::PushServer> m_push;
    FakeTimers m_timers;
    QString m_deviceCode;

    vendorsim::PushServer &push() { return *m_push; }
    // Null while the manager has no channel. A closed socket is deleted later by the event loop,
    // so tests that look at one after a close or a second connect hold it in a QPointer.
    PushSocket *socket() { return manager().currentSocket(); }
    QStringList log() const { return BackendFixture::instance().logEntries(); }

    // Opens the channel for the signed-in account and waits until the server has it.
    bool openChannel() {
        // Remembered so that only a new handshake counts. Client and server learn of the open at
        // different moments, so the wait asks both; demanding exactly one open client also waits
        // for an earlier connection to go.
        const int before = push().handshakes().size();
        signedintest::awaitDone(manager().connectPushChannel());
        return QTest::qWaitFor([&] {
            return socket() && socket()->state() == WebSocketState::open &&
                   push().handshakes().size() > before && push().openClients() == 1;
        });
    }

    // The only live timer once a socket has failed: the pending reconnect.
    std::shared_ptr<FakeTimers::Entry> reconnectTimer() {
        // Null for none and also for more than one, so a wait for this timer lasts until the other
        // timers of the failed socket are gone.
        const auto live = m_timers.live();
        return live.size() == 1 ? live.first() : nullptr;
    }

    bool waitForFailed() {
        return QTest::qWaitFor(
            [&] { return socket() && socket()->state() == WebSocketState::failed; });
    }

    // The delays of the next `attempts` reconnects of the current socket, each fired once it is
    // scheduled; the last one is left pending. Empty when one never came.
    QList<qint64> reconnectDelays(int attempts) {
        QList<qint64> delays;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Taken before the timer is fired. Waiting for one more handshake afterwards keeps the
            // next round from mistaking the previous failure for a new one.
            const qsizetype handshakes = push().handshakes().size();
            if (!waitForFailed() || !QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }))
                return {};
            const auto timer = reconnectTimer();
            delays.append(timer->delay.count() / 1000);
            // For three attempts, three connections fail but just two timers are fired. The caller
            // can then inspect the third or fire it to open a fourth connection.
            if (attempt + 1 == attempts)
                break;
            FakeTimers::fire(timer);
            if (!QTest::qWaitFor([&] { return push().handshakes().size() > handshakes; }))
                return {};
        }
        return delays;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void reconnectDelayGrowsWithTheAttemptCount_data();
    void reconnectDelayGrowsWithTheAttemptCount();
    void openingHandshakeCarriesTheAccountAndToken_data();
    void openingHandshakeCarriesTheAccountAndToken();
    void accountValuesWriteNoHandshakeLinesOfTheirOwn();
    void failedOpensBackOffUntilOneSucceeds();
    void peerThatClosesRightAfterTheHandshakeBacksOff_data();
    void peerThatClosesRightAfterTheHandshakeBacksOff();
    void onlyAConnectionThatHeldStartsTheBackOffOver_data();
    void onlyAConnectionThatHeldStartsTheBackOffOver();
    void backendCodesAreActedOn_data();
    void backendCodesAreActedOn();
    void acknowledgementGoesBeforeTheSignOut();
    void oversizeMessageEndsTheConnection_data();
    void oversizeMessageEndsTheConnection();
    void reopeningReportsTheConnectionState_data();
    void reopeningReportsTheConnectionState();
    void explicitCloseNeverReconnects();
    void closeDuringTheHandshakeLeavesNothingBehind();
    void noNetworkWaitsForConnectivity();
    void networkLossWhileOpenWaitsForRecovery();
    void stalledHandshakeFailsAfterFiveSeconds();
    void silentPeerIsDroppedAtTheNextPing();
    void secondConnectClosesTheFirstSocket();
    void signedOutClientOpensNoChannel();
    void messageOnTheChannelOfAnEndedSignInIsIgnored();
    void untrustedServerIsNeverOpened();
};

// The timer source is set before a channel is opened, so that the sockets the manager makes take
// their timers from m_timers.
void TestPushChannel::initTestCase() {
    m_push = startPushServer();
    app::ConnectivityChanges::serveChannel();
    manager().setTimerSource(m_timers.source());
    m_deviceCode = fakes::awaitTask(app::getDeviceCode());
}

// Starts each test with a signed-in account, a wired network and a server that accepts handshakes,
// keeps connections and sends no greeting. Tests change these before they connect and need not
// change them back.
void TestPushChannel::init() {
    BackendFixture::connectionKinds() = {QStringLiteral("ethernet")};
    BackendFixture::instance().signInDemoAccount();
    app::SessionState::instance().signState() = app::SignState::signIn();
    app::SessionState::instance().connectionState() = app::ConnectionState(0);
    push().setRefuseHandshakes(false);
    push().setStallHandshakes(false);
    push().setCloseAfterHandshake(false);
    push().setGreeting(QString());
}

// The order matters. With the channel closed first, the dropped connection does not make the
// client schedule a reconnect. The journal is cleared once the server counts no clients, so that a
// late entry does not end up in the next test.
void TestPushChannel::cleanup() {
    manager().closePushChannel();
    push().dropClients();
    QTRY_COMPARE(push().openClients(), 0);
    push().clearJournal();
    m_timers.clear();
    BackendFixture::instance().clearLog();
}

// The delay is 1 s for attempt 0, 3 s for 1 to 9, 10 s for 10 to 19, 120 s for 20 to 29 and 600 s
// from 30 on. The rows sit on both sides of each step, and a negative attempt is treated like the
// first.
void TestPushChannel::reconnectDelayGrowsWithTheAttemptCount_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("seconds");
    QTest::newRow("first") << 0 << 1;
    QTest::newRow("second") << 1 << 3;
    QTest::newRow("tenth") << 9 << 3;
    QTest::newRow("eleventh") << 10 << 10;
    QTest::newRow("twentieth") << 19 << 10;
    QTest::newRow("twenty-first") << 20 << 120;
    QTest::newRow("thirtieth") << 29 << 120;
    QTest::newRow("thirty-first") << 30 << 600;
    QTest::newRow("much later") << 500 << 600;
    QTest::newRow("negative") << -1 << 1;
}

void TestPushChannel::reconnectDelayGrowsWithTheAttemptCount() {
    QFETCH(int, attempt);
    QFETCH(int, seconds);
    QCOMPARE(app::signedin::pushReconnectDelay(attempt).count(), seconds);
}

// An ID that is not set is written as -1, while the demo account has 0 for both. The query
// therefore has the same number of parts in either case.
void TestPushChannel::openingHandshakeCarriesTheAccountAndToken_data() {
    QTest::addColumn<bool>("withCompany");
    QTest::addColumn<QString>("ids");
    QTest::newRow("consumer account") << true << QStringLiteral("0_0");
    QTest::newRow("no company or group") << false << QStringLiteral("-1_-1");
}

void TestPushChannel::openingHandshakeCarriesTheAccountAndToken() {
    QFETCH(bool, withCompany);
    QFETCH(QString, ids);
    if (!withCompany) {
        // The stored record is replaced before the channel opens, so the handshake is built from
        // the account without the two IDs.
        app::AccountInfo info = *app::currentAccountInfo();
        info.companyID.reset();
        info.groupID.reset();
        app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
    }
    QVERIFY(openChannel());

    const QString userIds = QStringLiteral("userIds=") +
                            QLatin1String(vendorsim::BackendServer::demoEmail) + u'_' + ids + u'_' +
                            m_deviceCode;
    const vendorsim::PushHandshake &handshake = push().handshakes().last();
    QCOMPARE(handshake.path, QStringLiteral("/kvx/ws"));
    QCOMPARE(handshake.query, userIds);
    QCOMPARE(handshake.header("x-token"),
             std::optional<QByteArray>(vendorsim::BackendServer::demoToken));
    QCOMPARE(handshake.header("x-user-id"),
             std::optional<QByteArray>(vendorsim::BackendServer::demoUuid));
    // Status 101 means that the server agreed to switch to the websocket protocol.
    QCOMPARE(handshake.status, 101);

    const QStringList lines = log();
    QVERIFY(lines.contains(QStringLiteral("连接websocket--") + push().url().toString() + u'?' +
                           userIds));
    QVERIFY(lines.contains(QStringLiteral("ws open socket success")));
    QVERIFY(lines.contains(QStringLiteral("websocket 已连接")));
    // Trace lines never reach the file.
    QVERIFY(!lines.contains(QStringLiteral("ws open socket channel ready")));
    // A first open reports nothing.
    QTest::qWait(50);
    // Nothing signals a message that was not sent, so the short wait gives a stray one time to
    // arrive. The codes sent by later opens are covered by reopeningReportsTheConnectionState().
    QVERIFY(push().received().isEmpty());
}

// The uuid comes from the backend's record (or the stored file) and goes out as x-user-id: one
// holding a line break fails the open before anything is sent, and the socket tries again later.
void TestPushChannel::accountValuesWriteNoHandshakeLinesOfTheirOwn() {
    app::AccountInfo info = *app::currentAccountInfo();
    info.uuid =
        QLatin1String(vendorsim::BackendServer::demoUuid) + QStringLiteral("\r\nX-Evil: injected");
    app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
    signedintest::awaitDone(manager().connectPushChannel());

    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    // The open failed on the client's side: a reconnect is pending as after any failure, yet the
    // server recorded no handshake.
    QVERIFY(push().handshakes().isEmpty());
    const QStringList failures = log().filter(QStringLiteral("ws open socket failed: "));
    QCOMPARE(failures.size(), 1);
    // The reason has to name the refused header without repeating the text after the line break.
    QVERIFY2(failures.first().contains(QStringLiteral("x-user-id")) &&
                 !failures.first().contains(QStringLiteral("X-Evil")),
             qPrintable(failures.first()));
}

void TestPushChannel::failedOpensBackOffUntilOneSucceeds() {
    // A token the backend does not know is refused like any other handshake.
    BackendFixture::instance().signInDemoAccount(QStringLiteral("unknown-token"));
    signedintest::awaitDone(manager().connectPushChannel());

    // Refused opens walk through the whole schedule: one delay of 1 s, nine of 3 s, ten of 10 s,
    // ten of 120 s and two of 600 s make 32.
    QCOMPARE(reconnectDelays(32), backoffSchedule(32));
    QCOMPARE(push().handshakes().size(), 32);
    QCOMPARE(push().handshakes().last().status, 401);
    QVERIFY(log().contains(QStringLiteral("ws schedule reconnect after 600s")));

    // Once the token is good again the next open succeeds and the count starts over.
    BackendFixture::instance().signInDemoAccount();
    signedintest::awaitDone(manager().connectPushChannel());
    QVERIFY(QTest::qWaitFor([&] { return push().openClients() == 1; }));
    // connectPushChannel() puts a new socket in place, so this zero is the count of a fresh
    // socket. A reconnect of the same socket keeps its count when it opens.
    QCOMPARE(socket()->attemptCount(), 0);
    push().closeClients();
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
}

void TestPushChannel::peerThatClosesRightAfterTheHandshakeBacksOff_data() {
    QTest::addColumn<QString>("greeting");
    QTest::newRow("closes at once") << QString();
    QTest::newRow("one unknown message, then closes")
        << QStringLiteral(R"({"data":{"operateCode":5020}})");
}

void TestPushChannel::peerThatClosesRightAfterTheHandshakeBacksOff() {
    QFETCH(QString, greeting);
    push().setGreeting(greeting);
    push().setCloseAfterHandshake(true);
    signedintest::awaitDone(manager().connectPushChannel());

    // Every connection opens and is closed at once, after its message if it has one: each takes
    // the next delay, up to 10 minutes.
    QCOMPARE(reconnectDelays(31), backoffSchedule(31));
    QCOMPARE(push().handshakes().size(), 31);
    for (const vendorsim::PushHandshake &handshake : push().handshakes())
        QCOMPARE(handshake.status, 101);
    QCOMPARE(log().count(QStringLiteral("ws open socket success")), 31);
    // Each message was read before its connection ended.
    QCOMPARE(log().count(QStringLiteral("接收到消息----") + greeting), greeting.isEmpty() ? 0 : 31);
    // The count goes up when a reconnect is scheduled, not when it fires: 31 connections have
    // ended, 30 timers were fired and the last is still pending.
    QCOMPARE(socket()->attemptCount(), 31);
}

// The count is 3 when the fourth connection opens, so ending it gives 3 s if the count was kept
// and 1 s if it started over. An oversize message gives 3 s even after the 30 s, so the time held
// does not help a connection that ends that way.
void TestPushChannel::onlyAConnectionThatHeldStartsTheBackOffOver_data() {
    QTest::addColumn<bool>("heldThirtySeconds");
    QTest::addColumn<bool>("messageRead");
    QTest::addColumn<bool>("oversizeMessage");
    QTest::addColumn<int>("nextDelaySeconds");
    QTest::newRow("closed before 30 s") << false << false << false << 3;
    QTest::newRow("stayed up 30 s") << true << false << false << 1;
    // A message proves no more than an open: only a sign-out message ends the socket for good.
    QTest::newRow("delivered a message") << false << true << false << 3;
    QTest::newRow("a message, then an oversize one") << false << true << true << 3;
    QTest::newRow("30 s, then an oversize message") << true << false << true << 3;
}

void TestPushChannel::onlyAConnectionThatHeldStartsTheBackOffOver() {
    QFETCH(bool, heldThirtySeconds);
    QFETCH(bool, messageRead);
    QFETCH(bool, oversizeMessage);
    QFETCH(int, nextDelaySeconds);
    // Three connections closed at once bring the count to 3.
    push().setCloseAfterHandshake(true);
    signedintest::awaitDone(manager().connectPushChannel());
    QCOMPARE(reconnectDelays(3), backoffSchedule(3));
    push().setCloseAfterHandshake(false);
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().openClients(), 1);
    QTRY_COMPARE(socket()->state(), WebSocketState::open);

    // Exists once the connection is open. Firing it stands for 30 s of staying up; leaving it
    // alone means that the connection ended sooner.
    const auto heldOpen = m_timers.newest(30000ms);
    QVERIFY(heldOpen);
    if (heldThirtySeconds)
        FakeTimers::fire(heldOpen);
    if (messageRead) {
        const QString message = QStringLiteral(R"({"data":{"operateCode":5020}})");
        QCOMPARE(push().pushText(message), 1);
        // Without this wait the connection could be ended before the client has read the message,
        // and the row would test nothing of its own.
        QTRY_VERIFY(log().contains(QStringLiteral("接收到消息----") + message));
    }
    if (oversizeMessage)
        QCOMPARE(push().pushText(codeMessage(5020, 2 * PushSocket::maxMessageBytes), 1000), 1);
    else
        QCOMPARE(push().closeClients(), 1);
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, std::chrono::milliseconds(nextDelaySeconds * 1000));
}

void TestPushChannel::backendCodesAreActedOn_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("signedOut");
    QTest::addColumn<QStringList>("answers");
    const QStringList none;
    // 5010 and 5030 both sign the client out, but only 5010 is answered, with 5011. The code may
    // come as a number or as text.
    QTest::newRow("5010") << QStringLiteral(R"({"code":"200","data":{"operateCode":5010}})") << true
                          << QStringList{QStringLiteral(R"({"code":5011})")};
    QTest::newRow("5010 as text") << QStringLiteral(R"({"data":{"operateCode":"5010"}})") << true
                                  << QStringList{QStringLiteral(R"({"code":5011})")};
    QTest::newRow("5030") << QStringLiteral(R"({"data":{"msg":"elsewhere","operateCode":5030}})")
                          << true << none;
    QTest::newRow("unknown code") << QStringLiteral(R"({"data":{"operateCode":5020}})") << false
                                  << none;
    // Only whole numbers are codes, however they are written.
    const QStringList acknowledged{QStringLiteral(R"({"code":5011})")};
    QTest::newRow("5010.0") << QStringLiteral(R"({"data":{"operateCode":5010.0}})") << true
                            << acknowledged;
    QTest::newRow("5.01e3") << QStringLiteral(R"({"data":{"operateCode":5.01e3}})") << true
                            << acknowledged;
    // A fraction is not cut off: 5010.5 does not become 5010, and 5030.9 below does not become
    // 5030.
    QTest::newRow("5010.5") << QStringLiteral(R"({"data":{"operateCode":5010.5}})") << false
                            << none;
    QTest::newRow("5010.5 as text")
        << QStringLiteral(R"({"data":{"operateCode":"5010.5"}})") << false << none;
    QTest::newRow("5030.9") << QStringLiteral(R"({"data":{"operateCode":5030.9}})") << false
                            << none;
    // A whole number, but far outside the range of the integer types. C++ leaves such a conversion
    // undefined, so the value has to be turned down before it is converted.
    QTest::newRow("1e300") << QStringLiteral(R"({"data":{"operateCode":1e300}})") << false << none;
    QTest::newRow("-5010") << QStringLiteral(R"({"data":{"operateCode":-5010}})") << false << none;
    QTest::newRow("no data") << QStringLiteral(R"({"code":"200","msg":"hello"})") << false << none;
    QTest::newRow("data not an object") << QStringLiteral(R"({"data":"5010"})") << false << none;
    // The code itself would be valid here; a notice_data of the wrong type makes the whole message
    // count for nothing.
    QTest::newRow("notice_data a string")
        << QStringLiteral(R"({"data":{"notice_data":"x","operateCode":5010}})") << false << none;
    QTest::newRow("not JSON") << QStringLiteral("operateCode 5010") << false << none;
    QTest::newRow("JSON array") << QStringLiteral("[5010]") << false << none;
    // Well-formed brackets around a valid code: the depth alone is the reason that this message is
    // not acted on.
    QTest::newRow("nested 50,000 deep")
        << QStringLiteral(R"({"data":{"operateCode":5010,"notice_data":%1%2}})")
               .arg(QString(50000, u'['), QString(50000, u']'))
        << false << none;
}

void TestPushChannel::backendCodesAreActedOn() {
    QFETCH(QString, message);
    QFETCH(bool, signedOut);
    QFETCH(QStringList, answers);
    QVERIFY(openChannel());

    QCOMPARE(push().pushText(message), 1);
    // The log entry shows that the message was read. Checking the sign state earlier could pass
    // merely because nothing had arrived yet.
    QVERIFY(QTest::qWaitFor(
        [&] { return log().contains(QStringLiteral("接收到消息----") + message); }));
    // A code from the backend leaves the state offLine, which is distinct from the signOut state
    // that other tests set.
    QCOMPARE(app::SessionState::instance().signState().value(),
             signedOut ? app::SignState::offLine() : app::SignState::signIn());
    if (!answers.isEmpty())
        QTRY_COMPARE(push().received(), answers);
    // Whatever the message, the connection stays up.
    QTest::qWait(50);
    // Compared again after the wait, so that a second answer, or one to a message that deserves
    // none, is noticed.
    QCOMPARE(push().received(), answers);
    QCOMPARE(socket()->state(), WebSocketState::open);
    QCOMPARE(push().openClients(), 1);
}

void TestPushChannel::oversizeMessageEndsTheConnection_data() {
    QTest::addColumn<qint64>("messageBytes");
    QTest::addColumn<quint64>("frameBytes");
    QTest::addColumn<bool>("trickled");
    QTest::addColumn<QString>("dropped");
    const qint64 bound = PushSocket::maxMessageBytes;
    // The text spells out the value of maxMessageBytes, 1 MiB, so a change of that constant has to
    // be made here too.
    const QString overBound = QStringLiteral("ws socket onError: a message passed 1048576 bytes");
    // No single fragment comes near the bound; only their sum does. In pieces of 1000 bytes it is
    // passed with the 1049th, at 1,049,000 bytes, long before the message is complete.
    QTest::newRow("3 MB in 1 KB fragments")
        << qint64(3'000'000) << quint64(1000) << false << overBound;
    QTest::newRow("3 MB in 1 KB fragments, trickled")
        << qint64(3'000'000) << quint64(1000) << true << overBound;
    // The smallest message that is too long: 1,048,577 bytes are 1048 full fragments and a last
    // one of 577 bytes, and that last one passes the bound.
    QTest::newRow("one byte over, in 1 KB fragments")
        << bound + 1 << quint64(1000) << false << overBound;
    QTest::newRow("in the usual fragments") << 2 * bound << quint64(0) << false << overBound;
    // The end shows up as onDone instead of onError, because here the missing pong and not the
    // size count ends the connection.
    QTest::newRow("3 MB in one frame")
        << qint64(3'000'000) << quint64(3'000'000) << false << QStringLiteral("ws socket onDone");
}

void TestPushChannel::oversizeMessageEndsTheConnection() {
    QFETCH(qint64, messageBytes);
    QFETCH(quint64, frameBytes);
    QFETCH(bool, trickled);
    QFETCH(QString, dropped);
    QVERIFY(openChannel());
    // Code 5010 would sign the client out if the message were read, so the unchanged sign state
    // below shows that it was not acted on.
    const QString message = codeMessage(5010, messageBytes);
    QCOMPARE(trickled ? push().tricklePushText(message, qsizetype(frameBytes))
                      : push().pushText(message, frameBytes),
             1);
    if (frameBytes >= quint64(messageBytes)) {
        // One frame larger than the bound is never taken in: nothing behind it arrives, pongs
        // included, so the ping watchdog drops the connection.
        FakeTimers::fire(m_timers.newest(10000ms));
        // The first firing sends a ping and the second finds it unanswered. The pause in between
        // gives a pong the time to arrive if it could.
        QTest::qWait(200);
        FakeTimers::fire(m_timers.newest(10000ms));
    }
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
    QTRY_COMPARE(push().openClients(), 0);
    QCOMPARE(app::SessionState::instance().signState().value(), app::SignState::signIn());
    // Dropped, not closed: a closing handshake would go on reading what the peer still sends.
    const QStringList lines = log();
    // Both ways of ending begin with this text, so one match means that the end was reported once,
    // and the row says which way it has to be.
    const QStringList ends = lines.filter(QStringLiteral("ws socket on"));
    QCOMPARE(ends.size(), 1);
    QVERIFY2(ends.first().startsWith(dropped), qPrintable(ends.first()));
    for (const QString &entry : lines)
        QVERIFY(!entry.startsWith(QStringLiteral("接收到消息----")));

    // The reopened connection takes messages up to the bound, however they are cut, one after
    // the other.
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().openClients(), 1);
    QTRY_COMPARE(socket()->state(), WebSocketState::open);
    const QString largest = codeMessage(5020, PushSocket::maxMessageBytes);
    // Two messages of exactly the bound, back to back. The second gets through only if the byte
    // count starts again at zero with each message.
    QCOMPARE(push().pushText(largest, 1000), 1);
    QCOMPARE(push().pushText(largest, 1000), 1);
    QVERIFY(QTest::qWaitFor(
        [&] { return log().filter(QStringLiteral("接收到消息----")).size() == 2; }));
    QCOMPARE(socket()->state(), WebSocketState::open);
    // Empties the list of received texts so that the comparison below sees nothing but the answer
    // to the next message.
    push().clearJournal();
    push().pushText(QStringLiteral(R"({"data":{"operateCode":5010}})"));
    QTRY_COMPARE(push().received(), QStringList{QStringLiteral(R"({"code":5011})")});
}

void TestPushChannel::acknowledgementGoesBeforeTheSignOut() {
    QVERIFY(openChannel());
    // The sign-out clean-up closes the channel as soon as the sign state changes.
    QStringList sentBeforeSignOut;
    // The listener runs as part of the state change. It notes what had been sent by then and
    // closes the channel on the spot, so an acknowledgement sent afterwards would find no socket.
    auto subscription =
        app::SessionState::instance().signState().listen([&](const app::SignState &state) {
            if (state == app::SignState::offLine()) {
                sentBeforeSignOut = log().filter(QStringLiteral("ws send message"));
                manager().closePushChannel();
            }
        });
    push().pushText(QStringLiteral(R"({"data":{"operateCode":5010}})"));
    QTRY_COMPARE(push().received(), QStringList{QStringLiteral(R"({"code":5011})")});
    QCOMPARE(sentBeforeSignOut, QStringList{QStringLiteral(R"(ws send message: {"code":5011})")});
    const QStringList lines = log();
    const qsizetype received = lines.indexOf(QStringLiteral("接收到离线5010"));
    QVERIFY(received >= 0);
    // The acknowledgement has to follow the receipt directly, with no other log entry in between.
    QCOMPARE(lines.indexOf(QStringLiteral("websocket_发送离线确认code")), received + 1);
    QCOMPARE(socket(), nullptr);
}

// Only state 2 is reported as 5040. A connection still being made, state 1, is reported as 5050,
// just like none at all.
void TestPushChannel::reopeningReportsTheConnectionState_data() {
    QTest::addColumn<int>("connection");
    QTest::addColumn<QString>("sent");
    QTest::newRow("connected") << 2 << QStringLiteral(R"({"code":5040})");
    QTest::newRow("disconnected") << 0 << QStringLiteral(R"({"code":5050})");
    QTest::newRow("connecting") << 1 << QStringLiteral(R"({"code":5050})");
}

void TestPushChannel::reopeningReportsTheConnectionState() {
    QFETCH(int, connection);
    QFETCH(QString, sent);
    QVERIFY(openChannel());
    // Changed after the first open, which reports nothing; the code sent later therefore reflects
    // the state at the time of reopening.
    app::SessionState::instance().connectionState() = app::ConnectionState(connection);

    push().closeClients(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("restart"));
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QVERIFY(
        log().contains(QStringLiteral("ws socket onDone, closeCode: 1001, closeReason: restart")));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().received(), QStringList{sent});
    // The count is 1 from the one scheduled reconnect. It would go back only after the connection
    // had held for 30 s, and that timer is not fired here.
    QVERIFY(log().contains(QStringLiteral("ws open socket for reconnect")));
    // An open alone does not start the back-off over.
    QCOMPARE(socket()->attemptCount(), 1);

    // Signed out by then: the reopened socket reports nothing.
    push().clearJournal();
    // The sign state does not stop the socket from reopening; it only keeps the report from being
    // sent.
    app::SessionState::instance().signState() = app::SignState::signOut();
    push().closeClients();
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().openClients(), 1);
    QTest::qWait(50);
    QVERIFY(push().received().isEmpty());
}

void TestPushChannel::explicitCloseNeverReconnects() {
    QVERIFY(openChannel());
    QPointer<PushSocket> closed = socket();
    manager().closePushChannel();
    // Read straight after the close, while the object still exists: it is deleted only once the
    // event loop runs, which the waits below allow.
    QCOMPARE(closed->state(), WebSocketState::closed);
    QTRY_COMPARE(push().openClients(), 0);
    QTRY_VERIFY(closed.isNull());
    QTest::qWait(50);
    // With no timer left, neither a reconnect nor a ping can follow, and the handshake count stays
    // at 1.
    QVERIFY(m_timers.live().isEmpty());
    QCOMPARE(push().handshakes().size(), 1);
    // A second close finds no socket.
    manager().closePushChannel();
    QVERIFY(log().contains(QStringLiteral("ws close socket")));
    // Codes sent without a socket go nowhere.
    manager().sendPushStatusCode(5040);
    QTest::qWait(50);
    QVERIFY(push().received().isEmpty());
}

void TestPushChannel::closeDuringTheHandshakeLeavesNothingBehind() {
    push().setStallHandshakes(true);
    signedintest::awaitDone(manager().connectPushChannel());
    // The request has reached the server and its answer is being held back, so the close below
    // falls in the middle of the handshake.
    QTRY_COMPARE(push().handshakes().size(), 1);
    QPointer<PushSocket> closing = socket();
    QCOMPARE(closing->state(), WebSocketState::connecting);
    manager().closePushChannel();
    QCOMPARE(closing->state(), WebSocketState::closed);
    // Time for a late failure of the abandoned attempt to show itself; it must not schedule a
    // reconnect or turn closed into failed.
    QTest::qWait(100);
    QVERIFY(m_timers.live().isEmpty());
    QCOMPARE(push().handshakes().size(), 1);
}

void TestPushChannel::noNetworkWaitsForConnectivity() {
    BackendFixture::connectionKinds() = {QStringLiteral("none")};
    signedintest::awaitDone(manager().connectPushChannel());
    // Without a network the open fails before a handshake is sent, and no timer is started. From
    // here on only a connectivity event can get the socket going again.
    QVERIFY(waitForFailed());
    QTRY_VERIFY(log().contains(QStringLiteral("ws skip reconnect for network not available")));
    QVERIFY(log().contains(QStringLiteral("ws open socket failed: network not available")));
    QVERIFY(m_timers.live().isEmpty());
    QVERIFY(push().handshakes().isEmpty());

    // Still no network: nothing happens.
    signedintest::awaitDone(reportConnectivity({QStringLiteral("none")}));
    QVERIFY(m_timers.live().isEmpty());

    // The event does not open the connection itself but schedules a reconnect. Its delay is the 1
    // s of attempt 0, so the failure without a network did not raise the count.
    signedintest::awaitDone(reportConnectivity({QStringLiteral("wifi")}));
    QVERIFY(log().contains(QStringLiteral("ws connectivity onChanged: wifi")));
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().openClients(), 1);
    QTRY_COMPARE(socket()->state(), WebSocketState::open);
}

void TestPushChannel::networkLossWhileOpenWaitsForRecovery() {
    QVERIFY(openChannel());
    // Known once asked: later answers come from the change events only.
    signedintest::awaitDone(reportConnectivity({QStringLiteral("none")}));
    // The loss is reported before the connection goes. In the other order the socket would fail
    // while a network still counted as present and would schedule a reconnect.
    push().dropClients();
    QVERIFY(waitForFailed());
    QTRY_VERIFY(log().contains(QStringLiteral("ws skip reconnect for network not available")));
    QVERIFY(m_timers.live().isEmpty());

    app::SessionState::instance().connectionState() = app::ConnectionState(2);
    // Several kinds can come in one event. The reconnect that follows counts as a reopening, so
    // the connection state set above is reported as 5040.
    signedintest::awaitDone(
        reportConnectivity({QStringLiteral("ethernet"), QStringLiteral("vpn")}));
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().received(), QStringList{QStringLiteral(R"({"code":5040})")});

    // A closed socket ignores a recovery.
    manager().closePushChannel();
    // A full loss and recovery, the same sequence that revived the failed socket above, now has
    // nothing left to start.
    signedintest::awaitDone(reportConnectivity({QStringLiteral("none")}));
    signedintest::awaitDone(reportConnectivity({QStringLiteral("wifi")}));
    QTest::qWait(50);
    QVERIFY(m_timers.live().isEmpty());
}

void TestPushChannel::stalledHandshakeFailsAfterFiveSeconds() {
    push().setStallHandshakes(true);
    signedintest::awaitDone(manager().connectPushChannel());
    QTRY_COMPARE(push().handshakes().size(), 1);
    QCOMPARE(socket()->state(), WebSocketState::connecting);
    // Found by its delay of 5000 ms, the limit for the handshake. Firing it fails the socket at
    // once, so the state is checked without a wait.
    const auto timeout = m_timers.newest(5000ms);
    QVERIFY(timeout);
    FakeTimers::fire(timeout);
    QCOMPARE(socket()->state(), WebSocketState::failed);
    QVERIFY(log().filter(QStringLiteral("ws open socket failed: ")).size() == 1);
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
    // The server sees the connection go.
    push().setStallHandshakes(false);
    FakeTimers::fire(reconnectTimer());
    QTRY_COMPARE(push().openClients(), 1);
}

// Each 10 s timer is one tick: it sends a ping and marks it as awaited, or fails the socket if the
// previous ping is still unanswered. A silent peer is thus dropped at the second tick after its
// last pong, not at the first.
void TestPushChannel::silentPeerIsDroppedAtTheNextPing() {
    QVERIFY(openChannel());
    // A peer that answers keeps the connection.
    FakeTimers::fire(m_timers.newest(10000ms));
    QVERIFY(socket()->awaitingPong());
    QTRY_VERIFY(!socket()->awaitingPong());
    FakeTimers::fire(m_timers.newest(10000ms));
    QCOMPARE(socket()->state(), WebSocketState::open);

    // The pong for the ping just sent has to arrive before the server falls silent. Otherwise the
    // next tick would already drop the connection, one earlier than the test expects.
    QTRY_VERIFY(!socket()->awaitingPong());
    push().stopAnsweringPings();
    FakeTimers::fire(m_timers.newest(10000ms));
    QTest::qWait(100);
    // After the pause the ping is still unanswered, yet one missing pong does not end the
    // connection before the next tick.
    QVERIFY(socket()->awaitingPong());
    QCOMPARE(socket()->state(), WebSocketState::open);
    FakeTimers::fire(m_timers.newest(10000ms));
    QCOMPARE(socket()->state(), WebSocketState::failed);
    QVERIFY(log().filter(QStringLiteral("ws socket onDone")).size() == 1);
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    QCOMPARE(reconnectTimer()->delay, 1000ms);
}

void TestPushChannel::secondConnectClosesTheFirstSocket() {
    QVERIFY(openChannel());
    QPointer<PushSocket> first = socket();
    signedintest::awaitDone(manager().connectPushChannel());
    // The first socket is already closed when the second connect is done, so the manager does not
    // hold two live sockets.
    QCOMPARE(first->state(), WebSocketState::closed);
    QTRY_VERIFY(push().handshakes().size() == 2 && push().openClients() == 1);
    QVERIFY(first != socket());

    // Only the current socket comes back after the server goes away.
    push().closeClients();
    QVERIFY(waitForFailed());
    QVERIFY(QTest::qWaitFor([&] { return reconnectTimer() != nullptr; }));
    // Gives the first socket time to schedule a reconnect of its own, which would show up as a
    // second live timer.
    QTest::qWait(50);
    QCOMPARE(m_timers.live().size(), 1);
    QVERIFY(first.isNull());
}

void TestPushChannel::signedOutClientOpensNoChannel() {
    app::SessionState::instance().signState() = app::SignState::signOut();
    signedintest::awaitDone(manager().connectPushChannel());
    // The connect ends without creating a socket, so there is also nothing that could fail and try
    // again later.
    QCOMPARE(socket(), nullptr);
    QTest::qWait(100);
    QVERIFY(push().handshakes().isEmpty());
    QVERIFY(m_timers.live().isEmpty());
}

void TestPushChannel::messageOnTheChannelOfAnEndedSignInIsIgnored() {
    QVERIFY(openChannel());
    // Signed out, and the clean-up has not closed the channel yet (it waits for the core to stop).
    app::SessionState::instance().signState() = app::SignState::signOut();
    // Code 5010 on a current channel would be answered and would sign the client out, so its lack
    // of effect is easy to see here.
    const QString message = QStringLiteral(R"({"data":{"operateCode":5010}})");
    QCOMPARE(push().pushText(message), 1);
    QTRY_VERIFY(log().contains(QStringLiteral("websocket message of an ended sign-in ignored")));
    // Signed in again meanwhile: still the old sign-in's channel.
    app::SessionState::instance().signState() = app::SignState::signIn();
    // The sign state alone would now let the message through. It is still ignored because the
    // channel belongs to the sign-in that ended, which is why the entry has to appear a second
    // time.
    QCOMPARE(push().pushText(message), 1);
    QTRY_COMPARE(log().count(QStringLiteral("websocket message of an ended sign-in ignored")), 2);
    QCOMPARE(app::SessionState::instance().signState().value(), app::SignState::signIn());
    // An ignored message is not logged as received either, so its content does not appear in the
    // log in that form.
    QVERIFY(!log().contains(QStringLiteral("接收到消息----") + message));
    QVERIFY(push().received().isEmpty());
}

// Uses a socket of its own in place of the manager's, so that it can be pointed at a second server
// whose certificate comes from an authority the client does not accept.
void TestPushChannel::untrustedServerIsNeverOpened() {
    const vendorsim::TestAuthority &untrusted = BackendFixture::instance().untrustedAuthority();
    vendorsim::PushServer::Options serverOptions;
    serverOptions.certificatePath = untrusted.serverCertificatePath;
    serverOptions.privateKeyPath = untrusted.serverKeyPath;
    vendorsim::PushServer impostor(serverOptions);
    QVERIFY(impostor.listen());

    QStringList lines;
    bool opened = false;
    PushSocket::Options options;
    options.uri = impostor.url();
    options.log = [&lines](const QString &message, app::WSLogLevel) { lines.append(message); };
    options.onOpen = [&opened](bool) { opened = true; };
    // The same hand-fired timers as elsewhere, so the reconnect scheduled below stays pending
    // instead of calling the server again.
    options.timers = m_timers.source();
    PushSocket socket(options);
    signedintest::awaitDone(socket.openPushSocket());
    QTRY_COMPARE(socket.state(), WebSocketState::failed);
    QVERIFY(!opened);
    // The TLS connection fails before the websocket request is sent, so the server never saw a
    // handshake or the headers that go with it.
    QVERIFY(impostor.handshakes().isEmpty());
    QCOMPARE(lines.filter(QStringLiteral("ws open socket failed: ")).size(), 1);
    // A refused certificate is handled like any other failed open, with the first delay of 1 s.
    QVERIFY(lines.contains(QStringLiteral("ws schedule reconnect after 1s")));
    // Ends the pending reconnect before the local socket, and the variables that its callbacks
    // refer to, go out of scope.
    socket.closePushSocket();
}

// The application object is created before the test object and destroyed after it, so it is still
// there when the test's push server goes.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestPushChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pushchannel.moc"
