/*
 * Tests connecting, disconnecting and changing the mode by running the real flow against the
 * fixture's backend and the scripted core. A case arranges preferences, company lists and scripted
 * answers, triggers a start or a button tap, and reads the outcome from the session state, the
 * dialog service, the backend's journal, the log and the event list. Starts that pause at a dialog
 * run detached so the case can press its button, while the others are awaited to the end. Before
 * each case `init` restores the shared singletons, but accepted office Wi-Fi names last for the
 * whole process, so those cases use different network names.
 */
#include "app/api/connectivity.h"
#include "app/connection/connectflow.h"
#include "app/connection/connectionstate.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/userstore.h"
#include "app/locations/customrules.h"
#include "connectiontestenv.h"

#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;
using conntest::Environment;
using Json = nlohmann::ordered_json;

namespace {

// The number of these requests tells how far a start got. The request goes out after the network
// test and the local-rules check, and before the kill-switch check.
const QString regionalPath = QStringLiteral("/vantoClient/api/clientUser/regionalRestrict/check");

auto &dialogs() {
    return app::DialogService::instance();
}

// The newest open dialog, as the overlay shows it.
const app::DialogModel::Entry *newestDialog() {
    // Null when nothing is open, so cases that expect a dialog wait for a non-null result. The
    // pointer leads into the model's own list and should be fetched again after a button press,
    // not kept.
    const auto &entries = dialogs().model().entries();
    return entries.empty() ? nullptr : &entries.back();
}

// Custom dialogs are told apart by their QML file, such as KillSwitchModeDialog.qml; built-in ones
// by their kind, such as notice.
QString dialogSource(const app::DialogModel::Entry &entry) {
    return entry.options.kind == QLatin1String("custom") ? entry.options.source.fileName()
                                                         : entry.options.kind;
}

// Adds one for each journal entry whose path ends in the given text, so a prefix in front of the
// API path does not matter.
int journalled(const QString &pathEnd) {
    int count = 0;
    for (const auto &entry : BackendFixture::instance().server().journal())
        count += entry.path.endsWith(pathEnd);
    return count;
}

// Malformed JSON makes the parser throw, which fails the case instead of leaving an empty record.
void setCompany(const char *json) {
    app::UserStore::instance().companyConfig() = app::CompanyConfigRecord(Json::parse(json));
}

// The management service failing every query, as a broken WMI repository does.
class FailingWmi final : public platform::Wmi {
public:
    // The cast keeps the high bit set, so the status is negative, which is how an HRESULT signals
    // failure. The result list is left untouched.
    std::int32_t execQuery(const QString &, const QString &, QVariantList *) override {
        return std::int32_t(0x80041001);
    }
};

// Writes the session value directly. Going through changeConnectType would also store the choice
// and restart a live connection.
void setConnectType(app::ConnectType type) {
    app::SessionState::instance().connectType() = type;
}

} // namespace

class TestConnectFlow : public QObject {
    Q_OBJECT

    Environment &env = Environment::instance();
    // The host's end of the channel that is told about kill-switch changes. It is held by pointer
    // so that one case can remove the host and put it back.
    std::unique_ptr<conntest::HostChannelRecorder> m_vanto;

    // For checks that something did not happen, where there is no condition to poll for.
    void settle() { QTest::qWait(50); }

    // Starts a connection the way a tap does and lets it run until it waits or ends.
    void startInBackground() {
        // Detached, because a start may stop at a dialog that only the calling case can answer;
        // awaiting it here would block for good.
        app::startDetached(app::connection::startConnect(), QStringLiteral("test"));
        settle();
    }

private Q_SLOTS:
    void initTestCase() {
        BackendFixture::instance();
        // Has to finish before `init` writes its first preference.
        QCoro::waitFor(app::loadPreferenceStore());
        // Must precede the first `init`, whose reset goes through the pointers set here.
        env.install();
        BackendFixture::instance().signInDemoAccount();
        // Neither name contains the scripted core's OpenVPN pattern, which is why failure events
        // normally end in "has some vpn: []".
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{"lo", "eth0"};
        };
        m_vanto = std::make_unique<conntest::HostChannelRecorder>(QStringLiteral("Vanto"), true);
        // Toasts stay until the next one replaces them.
        dialogs().setDelayScheduler([](int, QObject *, std::function<void()>) {});
    }

    void init() {
        // Goes first: it waits for leftovers of the last case and ends its dialogs before the
        // values below are set.
        env.reset();
        m_vanto->clear();
        app::SessionState::instance().signState() = app::SignState::signIn();
        // Without a company record there are no office networks and no security software to ask
        // about, so a plain start meets no dialog.
        app::UserStore::instance().companyConfig() = std::nullopt;
        setConnectType(app::ConnectType::smart);
        // Two sources answer about the network. This list feeds the test at the beginning of a
        // start, while the fake facility below supplies the Wi-Fi name compared with the office
        // list.
        BackendFixture::connectionKinds() = {QStringLiteral("wifi")};
        env.network->kinds = {platform::ConnectivityKind::wifi};
        env.network->wifi = QStringLiteral("HomeNet");
        // Some cases turn these on. Left on, the first would make the next smart start fail and
        // the second would hide the security software question.
        for (const QString key : {"isKillSwitchChecked", "never_notify_safe_software"})
            app::preferenceStore().put(key, false);
        app::preferenceStore().put(app::locations::localRulesKey(), QStringLiteral("[]"));
    }

    void signedOutTapStartsTheBrowserSignInOnly() {
        app::SessionState::instance().signState() = app::SignState::signOut();
        app::connection::onConnectButtonTap();
        settle();
        QCOMPARE(env.webSignIns, 1);
        QCOMPARE(conntest::state(), 0);
        // The sign-in state is looked at right after the tap is logged, and nothing of the
        // connection flow follows.
        QCOMPARE(conntest::logMessages(), (QStringList{"click connect", "isSignOut"}));
        QCOMPARE(journalled(regionalPath), 0);
    }

    void tapWhileBusyIsIgnored_data() {
        QTest::addColumn<int>("busy");
        // The states in between: neither 0, from which a tap connects, nor 2, from which it
        // disconnects.
        for (int busy : {1, 3, 4})
            QTest::addRow("state %d", busy) << busy;
    }
    void tapWhileBusyIsIgnored() {
        QFETCH(int, busy);
        app::SessionState::instance().connectionState() = app::ConnectionState(busy);
        app::connection::onConnectButtonTap();
        settle();
        // The tap is logged before the state is examined, so this one line is expected even though
        // the tap has no effect.
        QCOMPARE(conntest::logMessages(), QStringList{"click connect"});
        QCOMPARE(conntest::state(), busy);
    }

    void tapWhileDisconnectedConnects() {
        app::connection::onConnectButtonTap();
        // The tap returns at once and the start goes on in the event loop, so the state is polled.
        QTRY_COMPARE(conntest::state(), 2);
        // The generated text reaches the core unchanged.
        QCOMPARE(env.core->startedConfigs, QStringList{"{\"log\":{}}"});
        QCOMPARE(env.events, QStringList{"Connect_click smart"});
        QCOMPARE(journalled(regionalPath), 1);
    }

    // The network test is asked of the host and answers later: a second tap meanwhile still
    // finds the state disconnected.
    void twoQuickTapsStartOneConnection() {
        // Delays the network answer by 30 ms, so both taps arrive while the state is still 0 and
        // the state check alone cannot hold back the second one.
        app::setConnectionKindsQuery(&slowConnectionKinds);
        app::connection::onConnectButtonTap();
        app::connection::onConnectButtonTap();
        QTRY_COMPARE(conntest::state(), 2);
        // Leaves time for a second start to show itself before the counts are taken.
        settle();
        // Put back ahead of the counts, because a failed QCOMPARE leaves the function immediately
        // and later cases would keep the slow query.
        app::setConnectionKindsQuery(&fixtureConnectionKinds);
        QCOMPARE(env.core->startedConfigs.size(), 1);
        QCOMPARE(env.events, QStringList{"Connect_click smart"});
        QCOMPARE(journalled(regionalPath), 1);
        // The guard ends with the test: the next start after a stop goes through.
        conntest::run(app::connection::stopConnect());
        QCOMPARE(conntest::state(), 0);
        app::connection::onConnectButtonTap();
        // The list was not cleared, so 2 means the first start and this one.
        QTRY_COMPARE(env.core->startedConfigs.size(), 2);
    }

    void withoutNetworkOnlyAToastShows() {
        BackendFixture::connectionKinds() = {QStringLiteral("none")};
        conntest::run(app::connection::startConnect());
        QCOMPARE(dialogs().toastMessage(), QStringLiteral("notNetwork"));
        QCOMPARE(conntest::state(), 0);
        // The click event is logged only after the network test has passed, so even that is
        // absent.
        QVERIFY(env.events.isEmpty());
        QCOMPARE(journalled(regionalPath), 0);
    }

    // The region is asked first: its refusal ends the start before the kill-switch check.
    void regionalRefusalShowsTheBackendMessageInANotice() {
        // With the smart mode this setting makes a start fail by itself. Seeing the region's
        // message instead proves which check comes first.
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        BackendFixture::instance().server().setFault(
            regionalPath, vendorsim::Fault::errorReply(403, "ERR_REGION", "Not in your country"));
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 0);
        QCOMPARE(dialogs().dialogCount(), 1);
        QCOMPARE(newestDialog()->options.kind, QStringLiteral("notice"));
        // A backend refusal shows its bare message after the prefix, without the "Exception: "
        // that the flow's own failures carry.
        QCOMPARE(newestDialog()->options.properties.value("content").toString(),
                 QStringLiteral("connectFail:  Not in your country"));
        QCOMPARE(newestDialog()->options.properties.value("title").toString(),
                 QStringLiteral("Notice"));
        QVERIFY(conntest::logMessages().contains("start connect error: Not in your country"));
        // The only event: a start refused by the region never gets as far as "Connect_click
        // smart". The list of foreign adapters is appended to the error text.
        QCOMPARE(env.events, QStringList{"Connect_failed Not in your country\n has some vpn: []"});
        // The report is sent without holding up the start, so it may reach the backend after
        // startConnect has returned.
        QTRY_COMPARE(journalled(QStringLiteral("/client/exception/checkPoint")), 1);
        const auto &journal = BackendFixture::instance().server().journal();
        const auto report = std::find_if(journal.begin(), journal.end(), [](const auto &entry) {
            return entry.path.endsWith(QLatin1String("/client/exception/checkPoint"));
        });
        QVERIFY(report->body.contains("start_connect_failed"));
        QVERIFY(report->body.contains("has some vpn: []"));
        // Nothing was asked of the core, not even which processes are running.
        QVERIFY(env.core->calls.isEmpty());
    }

    // Each failure after the region: its toast, state 0, the check-point and the event.
    void failuresEndInTheirToast_data() {
        // The number selects the branch in the test body that brings the failure about; an empty
        // dialog name means that only a toast is expected.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("kill switch with smart") << 0 << "Exception: 不满足kill switch条件"
                                                << "KillSwitchModeDialog.qml";
        QTest::newRow("local rules not synchronised") << 1 << "Exception: 有本地策略，需要同步"
                                                      << "";
        QTest::newRow("core did not start")
            << 2 << "Exception: start connect failed: client start error"
            << "";
        QTest::newRow("configuration failed")
            << 3 << "Exception: generateConfig error: 获取出口ip失败"
            << "";
    }
    void failuresEndInTheirToast() {
        QFETCH(int, setup);
        QFETCH(QString, message);
        QFETCH(QString, dialog);
        if (setup == 0) {
            // The default smart mode does not meet the kill switch's condition, whereas the
            // location mode does.
            app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        } else if (setup == 1) {
            setConnectType(app::ConnectType::strategy);
            // The preference holds the rules as JSON text. One stored rule is enough to stop a
            // strategy start, and it does so before the region is asked.
            app::preferenceStore().put(
                app::locations::localRulesKey(),
                QStringLiteral(R"([{"type":"domain","desc":"a.example","point":{}}])"));
        } else if (setup == 2) {
            // The core reports state 0 and answers false, which the flow turns into the "client
            // start error" text.
            env.core->startAnswer = false;
        } else {
            env.generator = [](app::ConnectType, std::optional<app::DropOffPoint>) {
                return failingGenerator();
            };
        }
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 0);
        // The toast is the prefix with its two spaces, then the message, so the last row reads
        // "connectFail:  Exception: generateConfig error: 获取出口ip失败".
        QCOMPARE(dialogs().toastMessage(), QStringLiteral("connectFail:  ") + message);
        QVERIFY(
            conntest::logMessages().contains(QStringLiteral("start connect error: ") + message));
        // Only the last event is compared, since a start that got as far as the core has already
        // logged its click.
        QCOMPARE(env.events.last(), QStringLiteral("Connect_failed ") + message +
                                        QStringLiteral("\n has some vpn: []"));
        QTRY_COMPARE(journalled(QStringLiteral("/client/exception/checkPoint")), 1);
        if (dialog.isEmpty()) {
            // Toasts are kept apart from the dialogs, so one can be showing while this count is 0.
            QCOMPARE(dialogs().dialogCount(), 0);
        } else {
            QCOMPARE(dialogSource(*newestDialog()), dialog);
            // The kill-switch refusal opens a dialog in addition to its toast and tells it which
            // mode was in use.
            QCOMPARE(newestDialog()->options.properties.value("connectType").toString(),
                     QStringLiteral("smart"));
            QVERIFY(newestDialog()->options.atBottom);
        }
        // The region was asked before the kill switch refused.
        QCOMPARE(journalled(regionalPath), setup == 1 ? 0 : 1);
    }

    // Text that fails to parse on the way to the configuration is a format error: the notice
    // dialog with the bare message, no toast.
    void unparsableRepliesShowTheNotice_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("not Base64") << 0 << "cipher text is not Base64";
        QTest::newRow("does not decrypt")
            << 1 << "cipher text does not decrypt to correctly padded blocks";
        // No text is given because the wording comes from the JSON library; the test then checks
        // only the form of the message.
        QTest::newRow("not JSON") << 2 << "";
    }
    void unparsableRepliesShowTheNotice() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        env.generator = [kind](app::ConnectType, std::optional<app::DropOffPoint>) {
            return unparsableGenerator(kind);
        };
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 0);
        // This is what separates a format error from the failures above, which end in a toast.
        QCOMPARE(dialogs().toastMessage(), QString());
        QCOMPARE(dialogs().dialogCount(), 1);
        QCOMPARE(newestDialog()->options.kind, QStringLiteral("notice"));
        const QString content = newestDialog()->options.properties.value("content").toString();
        QVERIFY2(content.startsWith(QStringLiteral("connectFail:  ")), qPrintable(content));
        QVERIFY2(!content.contains(QStringLiteral("Exception: ")), qPrintable(content));
        if (!message.isEmpty())
            QCOMPARE(content, QStringLiteral("connectFail:  ") + message);
        // Cutting the prefix off the notice leaves the bare error, and the event must carry that
        // same text.
        QVERIFY(env.events.last().startsWith(QStringLiteral("Connect_failed ") +
                                             content.mid(QStringLiteral("connectFail:  ").size())));
    }

    void locationModePassesTheKillSwitch() {
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        // The same switch refuses a smart start; the location mode satisfies its condition.
        setConnectType(app::ConnectType::location);
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 2);
    }

    void officeWifiIsAskedOncePerRun() {
        setCompany(R"({"officeWifi":["Office"]})");
        // The listed entry is "Office" and the network is "Office-5G": part of the name is enough
        // for a match.
        env.network->wifi = QStringLiteral("Office-5G");
        startInBackground();
        QTRY_VERIFY(newestDialog());
        // The start is suspended at the question, already in state 1, so further taps are ignored
        // meanwhile.
        QCOMPARE(conntest::state(), 1);
        QCOMPARE(newestDialog()->options.kind, QStringLiteral("confirm"));
        QCOMPARE(newestDialog()->options.properties.value("content").toString(),
                 QStringLiteral("wifiDetectionDialogTitle"));
        // Button 1 accepts the network and lets the suspended start go on; button 0 would cancel
        // it.
        dialogs().pressButton(newestDialog()->id, 1);
        QTRY_COMPARE(conntest::state(), 2);
        QCOMPARE(dialogs().dialogCount(), 0);

        // The state is simply set back, without a stop, so that the same network is met by a
        // second start.
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        // Awaited this time, which works only because the accepted name is remembered and no
        // dialog appears to wait for.
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 2);
        QCOMPARE(dialogs().dialogCount(), 0);
    }

    // The company lists go through the record's conversions: a number is its text.
    void numericCompanyEntriesReadAsTheirText() {
        // Both lists hold a number where a name is expected. The second antivirus entry has no
        // processName and must not add anything to the result.
        setCompany(R"({"officeWifi":[5150],"antivirus":[{"processName":4711},{"name":"x"}]})");
        QCOMPARE(app::connection::officeWifiNames(), QStringList{QStringLiteral("5150")});
        env.core->runningProcesses = {QStringLiteral("4711")};
        QCOMPARE(fakes::awaitTask(app::connection::findSecuritySoftware()),
                 QStringList{QStringLiteral("4711")});
        // Otherwise the start below could also open the security software question, and the newest
        // dialog might not be the Wi-Fi one.
        env.core->runningProcesses.clear();

        // Matches through the converted text: "5150-Guest" contains "5150".
        env.network->wifi = QStringLiteral("5150-Guest");
        startInBackground();
        QTRY_VERIFY(newestDialog());
        QCOMPARE(newestDialog()->options.properties.value("content").toString(),
                 QStringLiteral("wifiDetectionDialogTitle"));
        dialogs().pressButton(newestDialog()->id, 0);
        QTRY_COMPARE(conntest::state(), 0);
    }

    void refusingTheOfficeWifiEndsTheStart_data() {
        QTest::addColumn<bool>("byBack");
        QTest::newRow("cancel") << false;
        QTest::newRow("closed without an answer") << true;
    }
    void refusingTheOfficeWifiEndsTheStart() {
        QFETCH(bool, byBack);
        setCompany(R"({"officeWifi":["Office"]})");
        // Each row has a name of its own, and neither is the "Office-5G" accepted earlier, whose
        // stored consent would suppress the question.
        env.network->wifi = byBack ? QStringLiteral("Office-3F") : QStringLiteral("Office-2G");
        startInBackground();
        QTRY_VERIFY(newestDialog());
        if (byBack)
            dialogs().backAction();
        else
            dialogs().pressButton(newestDialog()->id, 0);
        QTRY_COMPARE(conntest::state(), 0);
        QCOMPARE(dialogs().toastMessage(),
                 QStringLiteral("connectFail:  Exception: 用户取消了使用当前wifi进行加速"));
        // A refusal is not remembered, so the next start on this network asks again.
        QVERIFY(!app::connection::officeWifiConsents().contains(*env.network->wifi));
    }

    void unreadableWifiNameDoesNotStopTheStart() {
        setCompany(R"({"officeWifi":["Office"]})");
        // With an office list present the name is needed, but failing to read it is logged and
        // does not count as being in the office.
        env.network->wifi = std::nullopt;
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 2);
        QVERIFY(
            conntest::logMessages().contains("getWiFiName failed, but continue to accelerate."));
    }

    void runningSecuritySoftwareAsksWithoutHoldingTheStart() {
        setCompany(R"({"antivirus":[{"processName":"guard.exe"},{"processName":"other.exe"}]})");
        // Only one of the two listed programs runs, so the logged list is [guard.exe].
        env.core->runningProcesses = {QStringLiteral("guard.exe")};
        // Returns although the question is still open, which shows that the start does not wait
        // for an answer.
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 2);
        QVERIFY(
            conntest::logMessages().contains("current running security software is [guard.exe]"));
        // Unlike the office Wi-Fi question this one is only advice; the state is already 2 when it
        // is checked.
        QCOMPARE(newestDialog()->options.kind, QStringLiteral("choice"));
        QCOMPARE(newestDialog()->options.properties.value("content").toString(),
                 QStringLiteral("otherVpnOpen"));
        // The lower button is "neverNotify".
        dialogs().pressButton(newestDialog()->id, 1);
        QTRY_VERIFY(app::readBoolPreference(QStringLiteral("never_notify_safe_software")));
        QTRY_COMPARE(dialogs().dialogCount(), 0);

        // The same process is still listed as running, so it is the saved preference alone that
        // keeps the second start quiet.
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        conntest::run(app::connection::startConnect());
        QCOMPARE(dialogs().dialogCount(), 0);
    }

    void failingProcessQueryOnlyAdvises() {
        setCompany(R"({"antivirus":[{"processName":"guard.exe"}]})");
        // Sends the query through the real implementation, which asks the facilities' wmi that is
        // replaced below.
        env.core->realProcessQuery = true;
        // A reference to the facilities' own pointer, so the exchange swaps the service for the
        // whole application and hands the system's one back for keeping.
        auto &wmi = app::platformFacilities().wmi;
        std::unique_ptr<platform::Wmi> systemWmi =
            std::exchange(wmi, std::make_unique<FailingWmi>());
        // Runs on every way out, including the early return of a failed check, so later cases get
        // the system's service back.
        const auto restore = qScopeGuard([&] { wmi = std::move(systemWmi); });

        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 2);
        const QStringList log = conntest::logMessages();
        QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QString &line) {
            return line.startsWith("findRunningProcesses failed: ");
        }));
        // A failed query counts as nothing found: it is logged, and the start goes on with an
        // empty list.
        QVERIFY(log.contains("current running security software is []"));

        // A start that fails for another reason still reports its check-point.
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        // The process query still fails during this second start, so the check-point and the event
        // must get through without its help.
        env.core->startAnswer = false;
        conntest::run(app::connection::startConnect());
        QCOMPARE(conntest::state(), 0);
        QTRY_COMPARE(journalled(QStringLiteral("/client/exception/checkPoint")), 1);
        QCOMPARE(env.events.last(),
                 QStringLiteral("Connect_failed Exception: start connect failed: client start "
                                "error\n has some vpn: []"));
    }

    void aFailedStartWithSecuritySoftwareOffersFeedback() {
        // This silences the question asked during a start. The notice after a failed start is
        // expected to appear regardless.
        app::preferenceStore().put(QStringLiteral("never_notify_safe_software"), true);
        // "OpenVPN TAP" contains the scripted core's pattern, so the failure path finds a foreign
        // VPN adapter.
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{"eth0", "OpenVPN TAP"};
        };
        env.core->startAnswer = false;
        conntest::run(app::connection::startConnect());
        // The usual names return before any comparison, since a failed one would leave the
        // function with the foreign adapter in place.
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{"lo", "eth0"};
        };
        QCOMPARE(newestDialog()->options.kind, QStringLiteral("notice"));
        // The adapter changes what the user sees: the notice names security software as the
        // subject and its button leads to feedback.
        QCOMPARE(newestDialog()->options.properties.value("content").toString(),
                 QStringLiteral("hasSecuritySoftware"));
        QCOMPARE(newestDialog()->options.properties.value("buttonText").toString(),
                 QStringLiteral("goFeedback"));
        QVERIFY(env.events.last().endsWith(QStringLiteral("\n has some vpn: [OpenVPN TAP]")));
    }

    void otherVpnAdaptersMatchByCaseSensitiveParts() {
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            // Against the patterns Wintun and TAP-Windows, "wintun" fails on its case and "eth0"
            // has no matching part; the other two contain a pattern and are returned in interface
            // order.
            return QStringList{"eth0", "wintun", "Wintun Userspace", "TAP-Windows 9"};
        };
        const QStringList found = app::diagnostics::findOtherVpnAdapters(
            {QStringLiteral("Wintun"), QStringLiteral("TAP-Windows")});
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{"lo", "eth0"};
        };
        QCOMPARE(found, (QStringList{"Wintun Userspace", "TAP-Windows 9"}));
        // The log line lists the interfaces as they were before filtering.
        QVERIFY(conntest::logMessages().contains(
            "isVpnActive interfaces [eth0, wintun, Wintun Userspace, TAP-Windows 9]"));
    }

    void choosingTheSameModeAgainRestartsTheConnection() {
        conntest::run(app::connection::startConnect());
        QList<app::ConnectType> seen;
        auto subscription = app::SessionState::instance().connectType().listen(
            [&](const app::ConnectType &type) { seen << type; });
        // Drops the calls of the first start so that the comparison sees the restart alone.
        env.core->calls.clear();
        app::connection::changeConnectType(app::ConnectType::smart);
        // One restart gives two entries because the scripted restartCore calls startCore itself.
        QTRY_COMPARE(env.core->calls, (QStringList{"restartCore", "startCore"}));
        // The value passes through none on its way back to smart, so listeners are told even
        // though the mode ends where it began.
        QCOMPARE(seen, (QList<app::ConnectType>{app::ConnectType::none, app::ConnectType::smart}));
        // Stored with the type's name in front, the form loadConnectType needs in order to
        // recognise it.
        QTRY_COMPARE(app::readStringSetting(QStringLiteral("connect_type_key")),
                     QStringLiteral("ConnectType.smart"));
        QCOMPARE(conntest::state(), 2);

        env.core->calls.clear();
        // No choice was made, as when a picker is dismissed, so the connection is left alone.
        app::connection::changeConnectType(std::nullopt);
        settle();
        QVERIFY(env.core->calls.isEmpty());
    }

    void storedConnectTypeReadsBack_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("type");
        QTest::newRow("location") << QVariant("ConnectType.location")
                                  << int(app::ConnectType::location);
        QTest::newRow("strategy") << QVariant("ConnectType.strategy")
                                  << int(app::ConnectType::strategy);
        // A genuine member with the right prefix, yet loading never yields it: the result falls
        // back to smart, as it does for the unreadable rows below.
        QTest::newRow("none member")
            << QVariant("ConnectType.none") << int(app::ConnectType::smart);
        QTest::newRow("bare name") << QVariant("location") << int(app::ConnectType::smart);
        QTest::newRow("absent") << QVariant("") << int(app::ConnectType::smart);
        QTest::newRow("a number") << QVariant(5) << int(app::ConnectType::smart);
    }
    void storedConnectTypeReadsBack() {
        QFETCH(QVariant, stored);
        QFETCH(int, type);
        // The preference value is typed, so the number is stored as a number; turned into text it
        // would not test a value of the wrong type.
        app::preferenceStore().put(QStringLiteral("connect_type_key"),
                                   stored.typeId() == QMetaType::Int
                                       ? app::PreferenceValue(stored.toInt())
                                       : app::PreferenceValue(stored.toString()));
        QCOMPARE(int(app::connection::loadConnectType()), type);
    }

    void disconnectWithKillSwitchAsksFirst() {
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        // A smart start would be refused while the switch is on, and the case needs a live
        // connection.
        setConnectType(app::ConnectType::location);
        conntest::run(app::connection::startConnect());
        env.core->calls.clear();

        app::connection::onConnectButtonTap();
        // Checked without waiting, as the tap opens the dialog before it returns.
        QCOMPARE(dialogSource(*newestDialog()), QStringLiteral("DisconnectWarningDialog.qml"));
        // A tap beside the dialog does not dismiss it, so leaving the protection takes a
        // deliberate press.
        QVERIFY(!newestDialog()->options.closesOnScrimTap);
        QVERIFY(newestDialog()->options.atBottom);
        // Button 1 keeps the connection: the dialog closes and the core is not called.
        dialogs().pressButton(newestDialog()->id, 1);
        QTRY_COMPARE(dialogs().dialogCount(), 0);
        QCOMPARE(conntest::state(), 2);
        QVERIFY(env.core->calls.isEmpty());

        app::connection::onConnectButtonTap();
        // Button 0 disconnects: the preference is cleared, the native side is told false, and the
        // core is stopped.
        dialogs().pressButton(newestDialog()->id, 0);
        QTRY_COMPARE(conntest::state(), 0);
        QCOMPARE(dialogs().dialogCount(), 0);
        QVERIFY(!app::readBoolPreference(QStringLiteral("isKillSwitchChecked")));
        QCOMPARE(m_vanto->calls().size(), 1);
        QCOMPARE(m_vanto->calls().first().method, QStringLiteral("killSwitchStatusChange"));
        QCOMPARE(m_vanto->calls().first().arguments, QVariant(false));
        QCOMPARE(env.core->calls, QStringList{"stopCore"});
        // The kill switch was off before the stop: no addresses released.
        QVERIFY(env.shellJournal.calls.isEmpty());
    }

    // A native side that cannot take the setting does not keep the user connected.
    void disconnectWithKillSwitchGoesOnWhenTheNativeSideFails() {
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        setConnectType(app::ConnectType::location);
        conntest::run(app::connection::startConnect());
        env.core->calls.clear();
        // Destroying the recorder removes its handler, so the kill-switch call has no one to
        // answer it and fails.
        m_vanto.reset();

        app::connection::onConnectButtonTap();
        dialogs().pressButton(newestDialog()->id, 0);
        QTRY_COMPARE(conntest::state(), 0);
        // Restored before the comparisons, because a failed one returns early and the next `init`
        // would clear through a null pointer.
        m_vanto = std::make_unique<conntest::HostChannelRecorder>(QStringLiteral("Vanto"), true);
        QCOMPARE(env.core->calls, QStringList{"stopCore"});
        QVERIFY(!app::readBoolPreference(QStringLiteral("isKillSwitchChecked")));
        const QStringList log = conntest::logMessages();
        // The failure is only logged; the preference is off and the stop has finished all the
        // same.
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("saveKillSwitch error: "));
        }));
        QVERIFY(log.contains(QStringLiteral("stop connect finish")));
        QVERIFY(env.shellJournal.calls.isEmpty());
    }

private:
    static QCoro::Task<QStringList> slowConnectionKinds() {
        co_await QCoro::sleepFor(30ms);
        QStringList kinds{QStringLiteral("wifi")};
        co_return kinds;
    }
    // Reads the fixture's list at the time of the call, so a later case that changes the list is
    // still obeyed.
    static QCoro::Task<QStringList> fixtureConnectionKinds() {
        QStringList kinds = BackendFixture::connectionKinds();
        co_return kinds;
    }

    // Feeds the real decryption and JSON parsing with text each must reject. Being a coroutine, it
    // keeps the exception in the returned task, and the flow meets it when it awaits the
    // configuration.
    static QCoro::Task<QString> unparsableGenerator(int kind) {
        const QString key = QStringLiteral("0123456789abcdef");
        QString config;
        // Kind 0 has a character outside the Base64 alphabet, kind 1 decodes but does not decrypt,
        // and any other kind fails in the JSON parser before dump is reached.
        if (kind == 0)
            config = app::decryptWithKey(key, QStringLiteral("not*base64"));
        else if (kind == 1)
            config = app::decryptWithKey(key, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAA="));
        else
            config = QString::fromStdString(Json::parse("{not json").dump());
        co_return config;
    }

    static QCoro::Task<QString> failingGenerator() {
        throw std::runtime_error("generateConfig error: 获取出口ip失败");
        // Never reached, but it is what makes the function a coroutine. Without it the exception
        // would leave the generator call directly instead of arriving through the awaited task.
        co_return QString();
    }
};

int main(int argc, char **argv) {
    // Runs before the application object exists, which a QTEST main macro would leave no room for;
    // hence the main written out here.
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestConnectFlow test;
    // The result is the number of failed tests, so the process exits with 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectflow.moc"
