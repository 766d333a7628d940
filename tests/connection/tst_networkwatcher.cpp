/*
 * Feeds network changes to the watcher and moves a manual clock, so its settle delay passes
 * without real waiting. Results are read from the log, the rules reload flag, the open dialogs and
 * the recorded notification calls. A typical test settles twice: the first run stores the
 * baseline, the second compares a changed Wi-Fi name with it. The watcher and the session are
 * singletons, so init puts them back before each test.
 */
#include "app/connection/networkwatcher.h"
#include "app/frame/dialogservice.h"
#include "app/frame/userstore.h"
#include "app/frame/windowshell.h"
#include "connectiontestenv.h"

#include <QtTest>

using namespace std::chrono_literals;
using conntest::Environment;
using Json = nlohmann::ordered_json;

namespace {

auto &watcher() {
    return app::connection::NetworkChangeWatcher::instance();
}

int changeLines() {
    const QStringList lines = conntest::logMessages();
    // The middle of the line varies with the event, so only its fixed start and its closing brace
    // are matched.
    return int(std::count_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("网络发生变化：")) && line.endsWith(u'}');
    }));
}

int settleRuns() {
    // Counts entries equal to this text as a whole; a line that goes on after the colon is not
    // counted.
    return int(conntest::logMessages().count(QStringLiteral("当前网卡：")));
}

bool warningOpen() {
    for (const auto &entry : app::DialogService::instance().model().entries())
        if (entry.options.tag == QStringLiteral("wiFiWarningDialog"))
            return true;
    return false;
}

// Carries the tag that warningOpen looks for, so a test can see whether a run closes a warning
// that was already there.
void showOldWarning() {
    app::NoticeDialogRequest notice;
    notice.content = QStringLiteral("old");
    notice.tag = QStringLiteral("wiFiWarningDialog");
    app::DialogHelper::showNoticeDialog(std::move(notice));
}

} // namespace

class TestNetworkWatcher : public QObject {
    Q_OBJECT

    Environment &env = Environment::instance();
    std::unique_ptr<conntest::HostChannelRecorder> m_notifications;

    auto &reloadFlag() { return app::SessionState::instance().rulesReloadNeeded(); }

    // Sets the baseline: the first settle after start-up only remembers the network.
    void settleOnce() {
        // Enters behind the check for repeated kinds that onConnectivityEvent makes. Tests can
        // therefore settle twice with the same "wifi" list and still get a second run.
        watcher().onNetworkChanged({QStringLiteral("wifi")});
        env.timers->advance(app::connection::NetworkChangeWatcher::settleDelay);
        // Advancing the clock only fires the timer; the run it starts may need the event loop to
        // finish.
        QTest::qWait(20);
    }

private Q_SLOTS:
    void initTestCase() {
        BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        env.install();
        m_notifications = std::make_unique<conntest::HostChannelRecorder>(
            QStringLiteral("desktop_notifications"), QStringLiteral("id-1"));
        app::NotificationService::instance().setSetUp(true);
    }

    void init() {
        env.reset();
        // Makes the watcher forget the remembered network, so the first settle of each test is a
        // baseline again.
        watcher().reset();
        m_notifications->clear();
        reloadFlag() = false;
        env.network->wifi = QStringLiteral("HomeNet");
        env.network->kinds = {platform::ConnectivityKind::wifi};
        // "Office" is the only office name, so "HomeNet" is no office while "Office-5G" counts as
        // one without being equal to it.
        app::UserStore::instance().companyConfig() =
            app::CompanyConfigRecord(Json::parse(R"({"officeWifi":["Office"]})"));
    }

    void aBurstOfChangesGivesOneRunSixSecondsAfterTheLast() {
        watcher().onConnectivityEvent({QStringLiteral("wifi")});
        env.timers->advance(2s);
        watcher().onConnectivityEvent({QStringLiteral("ethernet")});
        env.timers->advance(2s);
        watcher().onConnectivityEvent({QStringLiteral("wifi")});
        // The events fall at 0, 2 and 4 s, so this reaches 9.9 s with no run yet, and the next
        // step reaches 10 s, six after the last event. A delay counted from the first event would
        // have run at 6 s.
        env.timers->advance(5900ms);
        QCOMPARE(settleRuns(), 0);
        env.timers->advance(100ms);
        QTRY_COMPARE(settleRuns(), 1);
        env.timers->advance(1min);
        QCOMPARE(settleRuns(), 1);
        // Each event differed from the one before it, so all three were logged although they led
        // to one run.
        QCOMPARE(changeLines(), 3);
    }

    void anUnchangedKindsListIsNoEvent() {
        watcher().onConnectivityEvent({QStringLiteral("wifi")});
        watcher().onConnectivityEvent({QStringLiteral("wifi")});
        QCOMPARE(changeLines(), 1);
    }

    void theFirstRunOnlySetsTheBaseline() {
        // Connected and on an office Wi-Fi: everything a warning needs except a previous network
        // to compare with.
        app::SessionState::instance().connectionState() = app::ConnectionState(2);
        env.network->wifi = QStringLiteral("Office-5G");
        settleOnce();
        QVERIFY(conntest::logMessages().contains(QStringLiteral("历史网卡为null")));
        QVERIFY(!reloadFlag().value());
        QVERIFY(!warningOpen());
    }

    void movingToAnOfficeWifiWhileConnectedWarns() {
        settleOnce();
        app::SessionState::instance().connectionState() = app::ConnectionState(2);
        env.network->wifi = QStringLiteral("Office-5G");
        settleOnce();
        QTRY_VERIFY(reloadFlag().value());
        QVERIFY(warningOpen());
        QCOMPARE(m_notifications->calls().size(), 1);
        QVERIFY(m_notifications->calls().first().arguments.toMap().values().contains(
            QStringLiteral("wifiDetectionNotificationMsg")));
        QVERIFY(
            conntest::logMessages().contains(QStringLiteral("push local notification success")));

        // The same network again changes nothing.
        reloadFlag() = false;
        // The flag was cleared just before, so if it were set now, this run would have set it.
        settleOnce();
        QVERIFY(conntest::logMessages().contains(QStringLiteral("wifi相同")));
        QVERIFY(!reloadFlag().value());
    }

    // A number in the company's list is an office name like its text.
    void aNumericOfficeNameWarnsLikeItsText() {
        // The name is a JSON number here, not a string, and must still match "5150-Guest".
        app::UserStore::instance().companyConfig() =
            app::CompanyConfigRecord(Json::parse(R"({"officeWifi":[5150]})"));
        settleOnce();
        app::SessionState::instance().connectionState() = app::ConnectionState(2);
        env.network->wifi = QStringLiteral("5150-Guest");
        settleOnce();
        QTRY_VERIFY(reloadFlag().value());
        QVERIFY(warningOpen());
    }

    void movingWhileDisconnectedClosesTheWarningAndStillReloads() {
        settleOnce();
        // Opened after the baseline, so it is the second run that has to close it. The reload flag
        // rises as well, but no notification is sent.
        showOldWarning();
        env.network->wifi = QStringLiteral("Office-5G");
        settleOnce();
        QTRY_VERIFY(reloadFlag().value());
        QVERIFY(!warningOpen());
        QVERIFY(m_notifications->calls().isEmpty());
    }

    void aCompanyWithoutOfficeWifiLeavesTheWarningAlone() {
        app::UserStore::instance().companyConfig() = std::nullopt;
        showOldWarning();
        app::SessionState::instance().connectionState() = app::ConnectionState(2);
        // Calls the check directly, without the watcher or its delay. Even while connected, a
        // missing company configuration must neither open nor close a warning.
        conntest::run(app::connection::checkOfficeWifi());
        QVERIFY(warningOpen());
    }

    void aFailingWifiFacilityEndsTheRun() {
        settleOnce();
        env.network->fails = true;
        // The name changes as well, so a run that got past the failure would find a new network
        // and set the flag.
        env.network->wifi = QStringLiteral("Other");
        settleOnce();
        // Switched back before the check, because a failed check returns at once and would skip
        // it.
        env.network->fails = false;
        QVERIFY(!reloadFlag().value());
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    // No window is shown, so the core application is enough to give timers and coroutines their
    // event loop.
    QCoreApplication application(argc, argv);
    TestNetworkWatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkwatcher.moc"
