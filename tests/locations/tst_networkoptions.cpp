/*
 * Checks the network options page logic: feature switches, the kill switch, stored DNS and port
 * choices, proxy mode and the route match domains. A test sets the connection state in the shared
 * session, calls the option function, and then compares the page value, the preference store, the
 * log and the messages shown to the user. Refusals depend on the connection state and must leave
 * all of these unchanged apart from the message. Services are reset before each test, so a key
 * found in the store was written by the test itself.
 */
#include "tests/locations/locationstestenv.h"

#include "app/frame/appfiles.h"
#include "app/locations/networkoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

using app::ConnectionState;
using app::ConnectType;
using app::locations::FeatureSwitch;
using locationstest::shown;

// Lets the two enums travel through QVariant, which the QFETCH data columns use. The declarations
// stand at global scope, ahead of the tests that use the types.
Q_DECLARE_METATYPE(FeatureSwitch)
Q_DECLARE_METATYPE(ConnectType)

namespace {

// Takes the state as its plain number so that it fits a data column. The rows below use 0 for
// disconnected, 1 connecting, 2 connected, 3 disconnecting and 4 reloading. The connect type is
// set as well on every call, to smart unless given.
void setConnection(int state, ConnectType type = ConnectType::smart) {
    app::SessionState::instance().connectionState() = ConnectionState(state);
    app::SessionState::instance().connectType() = type;
}

// Tells a value that was written from a default that reading would give for a missing key.
bool stored(const char *key) {
    return app::preferenceStore().contains(QString::fromLatin1(key));
}

} // namespace

class TestNetworkOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { locationstest::setUpServices(); }
    void init() { locationstest::resetServices(); }

    // The rows cover all five states, and state 2 alone refuses. Refused rows have an empty log
    // line because nothing may be logged for them.
    void featureSwitchIsRefusedOnlyWhileConnected_data() {
        QTest::addColumn<FeatureSwitch>("feature");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("applied");
        QTest::newRow("ipv6 while connecting") << FeatureSwitch::autoIpv6 << 1 << "enable_ipv6"
                                               << "auto ipv6 turn on" << true;
        QTest::newRow("ipv6 while connected") << FeatureSwitch::autoIpv6 << 2 << "enable_ipv6"
                                              << "" << false;
        QTest::newRow("quic disconnected") << FeatureSwitch::quic << 0 << "enable_quic"
                                           << "quic turn on" << true;
        QTest::newRow("route while disconnecting")
            << FeatureSwitch::routeSettings << 3 << "enable_route"
            << "route settings turn on" << true;
        QTest::newRow("safe dns while reloading")
            << FeatureSwitch::secureDns << 4 << "keySafeDnsEnable"
            << "safe dns turn on" << true;
        QTest::newRow("tcp while connected") << FeatureSwitch::tcpSession << 2 << "enable_session"
                                             << "" << false;
    }
    void featureSwitchIsRefusedOnlyWhileConnected() {
        QFETCH(FeatureSwitch, feature);
        QFETCH(int, state);
        QFETCH(QString, key);
        QFETCH(QString, logLine);
        QFETCH(bool, applied);
        setConnection(state);
        // Starts at the opposite of the requested value, so the check below shows whether the
        // switch moved it.
        const auto pageValue = std::make_shared<app::Reactive<bool>>(false);

        QCOMPARE(app::locations::setFeatureSwitch(feature, true, pageValue), applied);

        QCOMPARE(pageValue->value(), applied);
        QCOMPARE(app::readBoolPreference(key), applied);
        // Reading gives false both for a stored false and for a missing key. This check makes sure
        // that a refused switch wrote nothing at all.
        QCOMPARE(app::preferenceStore().contains(key), applied);
        if (applied) {
            QVERIFY(shown().toasts.isEmpty());
            QVERIFY(BackendFixture::instance().logEntries().contains(logLine));
        } else {
            QCOMPARE(shown().toasts, QStringList{QStringLiteral("pleaseStopConnect")});
            QVERIFY(BackendFixture::instance().logEntries().isEmpty());
        }
    }

    // This option reads as true when its key is missing, so turning it off must store an explicit
    // false; removing the key would turn it on again. The call also shows that the page value may
    // be left out.
    void switchingTcpSessionOffStoresFalseOverItsTrueDefault() {
        QVERIFY(app::readBoolPreference(app::preferencekey::enable_session));
        QVERIFY(app::locations::setFeatureSwitch(FeatureSwitch::tcpSession, false));
        QVERIFY(stored("enable_session"));
        QVERIFY(!app::readBoolPreference(app::preferencekey::enable_session));
        QVERIFY(BackendFixture::instance().logEntries().contains(QStringLiteral("tcp turn off")));
    }

    // A refusal needs three things together: turning on, being connected, and a mode other than
    // location. Changing any one of them lets the switch through, as the last four rows show.
    void killSwitch_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("state");
        QTest::addColumn<ConnectType>("type");
        QTest::addColumn<bool>("applied");
        QTest::newRow("on while connected in smart mode")
            << true << 2 << ConnectType::smart << false;
        QTest::newRow("on while connected in strategy mode")
            << true << 2 << ConnectType::strategy << false;
        QTest::newRow("on while connected in location mode")
            << true << 2 << ConnectType::location << true;
        QTest::newRow("on while disconnected") << true << 0 << ConnectType::smart << true;
        QTest::newRow("off while disconnected") << false << 0 << ConnectType::smart << true;
        QTest::newRow("off while connected") << false << 2 << ConnectType::smart << true;
    }
    void killSwitch() {
        QFETCH(bool, on);
        QFETCH(int, state);
        QFETCH(ConnectType, type);
        QFETCH(bool, applied);
        setConnection(state, type);
        QStringList calls;
        auto &hooks = app::locations::locationHooks();
        // The hooks write into one shared list, so the test sees both which were called and in
        // what order. They capture it by reference and are taken out again at the end.
        hooks.reconnectNetwork = [&] { calls.append(QStringLiteral("reconnect")); };
        hooks.saveKillSwitch = [&](bool value) -> QCoro::Task<bool> {
            // The bool is formatted as a number, so true gives "save 1" and false gives "save 0".
            calls.append(QStringLiteral("save %1").arg(value));
            // Returns without awaiting anything, so the save is complete when the call returns and
            // the list can be compared straight away.
            co_return true;
        };
        const auto pageValue = std::make_shared<app::Reactive<bool>>(!on);

        QCOMPARE(app::locations::setKillSwitch(on, pageValue), applied);

        if (!applied) {
            // A refusal here is a notice, not a toast as with the feature switches, and it comes
            // before either hook is called.
            QCOMPARE(shown().notices.size(), 1);
            QCOMPARE(shown().notices.first().content,
                     QStringLiteral("nonLocationModeCanNotTurnOnTheKillSwitch"));
            QVERIFY(calls.isEmpty());
            QCOMPARE(pageValue->value(), !on);
        } else {
            // Turning it off gives the addresses back first, in every state.
            const QStringList expected =
                on ? QStringList{QStringLiteral("save 1")}
                   : QStringList{QStringLiteral("reconnect"), QStringLiteral("save 0")};
            QCOMPARE(calls, expected);
            QCOMPARE(pageValue->value(), on);
            QVERIFY(BackendFixture::instance().logEntries().contains(
                QStringLiteral("kill switch turn ") +
                (on ? QStringLiteral("on") : QStringLiteral("off"))));
        }
        // Both hooks refer to the local call list, so they are emptied before it goes out of
        // scope.
        hooks.reconnectNetwork = {};
        hooks.saveKillSwitch = {};
    }

    // The match is case-sensitive: "Custom" for the DNS type falls back to the default, while
    // "custom" for the port type is accepted.
    void storedChoiceTextsReadAsTheirDefaultsUnlessExactlyCustom() {
        QCOMPARE(app::locations::readDnsType(), app::DnsType::defaultDns);
        app::preferenceStore().put(QStringLiteral("dns_type"), QStringLiteral("Custom"));
        app::preferenceStore().put(QStringLiteral("port_type"), QStringLiteral("custom"));
        QCOMPARE(app::locations::readDnsType(), app::DnsType::defaultDns);
        QCOMPARE(app::locations::readPortType(), app::PortType::custom);

        const app::locations::NetworkOptions options = app::locations::readNetworkOptions();
        // Nothing has been stored for these four options yet, so these are their defaults: session
        // on, IPv6 off, no port and no DNS servers.
        QVERIFY(options.enableSession);
        QVERIFY(!options.enableIpv6);
        QVERIFY(!options.httpPort);
        QVERIFY(options.customDnsList.isEmpty());
        app::preferenceStore().put(QStringLiteral("http_port"), 8080);
        app::preferenceStore().put(QStringLiteral("custom_dns_list"),
                                   QStringLiteral(R"(["1.1.1.1","9.9.9.9"])"));
        QCOMPARE(app::locations::readHttpPort(), std::optional<int>(8080));
        QCOMPARE(app::locations::readCustomDnsList(), (QStringList{"1.1.1.1", "9.9.9.9"}));
        // Every element reads as its text, as the configuration generation takes it.
        app::preferenceStore().put(QStringLiteral("custom_dns_list"),
                                   QStringLiteral(R"(["1.1.1.1",53,true])"));
        QCOMPARE(app::locations::readCustomDnsList(), (QStringList{"1.1.1.1", "53", "true"}));
        // A list with mixed element types counts as readable, so reading it must not drop the
        // stored value.
        QVERIFY(app::preferenceStore().contains(QStringLiteral("custom_dns_list")));
    }

    // The state fills itself from the preferences when it is created. Defaults used for a missing
    // record do not count as a change, so a page that was just opened has nothing to save.
    void proxyModeWithoutStoredRecordShowsTheDefaults() {
        const auto state = std::make_shared<app::locations::ProxyModeState>();
        QVERIFY(!state->enable.value());
        QVERIFY(state->excludeSimpleHostnames.value());
        QVERIFY(!state->notBeSystemRoute.value());
        QCOMPARE(state->bypassText, QString());
        QCOMPARE(state->matchText, QString());
        QVERIFY(!state->hasUnsavedChanges());
    }

    // In the last row just one list element is wrong, but the whole record is given up, including
    // its valid "enable".
    void unreadableProxyModeRecordReadsEmpty_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << "{enable";
        QTest::newRow("not an object") << "[true]";
        QTest::newRow("null list element")
            << R"({"enable":true,"bypass_domains":["a.example",null]})";
    }
    void unreadableProxyModeRecordReadsEmpty() {
        QFETCH(QString, text);
        app::preferenceStore().put(QStringLiteral("proxy_mode_config"), text);
        // Comparing with a default record shows that no field was taken over from the damaged
        // text.
        QVERIFY(app::locations::loadProxyModeConfig() == app::ProxyModeRecord());
    }

    // Splitting at the commas gives "  a.example ", " ", "b.example " and an empty end. Trimming
    // and dropping the empty parts leaves a.example and b.example.
    void bypassTextIsSavedAsItsTrimmedNonEmptyParts() {
        const auto state = std::make_shared<app::locations::ProxyModeState>();
        state->bypassText = QStringLiteral("  a.example , ,b.example ,");
        state->notBeSystemRoute = true;
        // Editing the text or a switch does not update the record by itself. This call builds it
        // from the fields, and the check for unsaved changes and the save then work on the result.
        state->rebuildProxyModeRecord();
        QVERIFY(state->hasUnsavedChanges());

        QCoro::waitFor(app::locations::saveProxyModeConfig(state));

        // The comparison is on the exact text, so it also fixes the key order and that an empty
        // match list is written as [] and not left out.
        QCOMPARE(
            app::readStringSetting(QStringLiteral("proxy_mode_config")),
            QStringLiteral(
                R"({"enable":false,"exclude_simple_hostnames":true,"not_be_system_route":true,)"
                R"("bypass_domains":["a.example","b.example"],"match_domains":[]})"));
        QVERIFY(!state->hasUnsavedChanges());
        QCOMPARE(shown().toasts, QStringList{QStringLiteral("functionEnableTip")});
        QVERIFY(!app::SessionState::instance().rulesReloadNeeded().value());
    }

    // Covers both outcomes with one state object: first a refusal that must leave it as it was,
    // then an accepted toggle that saves itself.
    void proxyModeToggleIsRefusedWhileConnectedAndSavedWithoutTipOtherwise() {
        const auto state = std::make_shared<app::locations::ProxyModeState>();
        setConnection(2);
        QVERIFY(!app::locations::toggleProxyMode(state, true));
        QVERIFY(!state->enable.value());
        QCOMPARE(shown().toasts, QStringList{QStringLiteral("pleaseStopConnect")});
        QVERIFY(!stored("proxy_mode_config"));

        setConnection(0);
        // Removes the refusal's toast, so the check for no toasts below covers just the accepted
        // toggle.
        shown() = {};
        QVERIFY(app::locations::toggleProxyMode(state, true));
        // The toggle returns before its save has finished. QTRY_VERIFY keeps the event loop
        // running until the state counts as saved, and the stored record is read after that.
        QTRY_VERIFY(!state->hasUnsavedChanges());
        QCOMPARE(app::locations::loadProxyModeConfig().enable, std::optional<bool>(true));
        QVERIFY(shown().toasts.isEmpty());
        QVERIFY(
            BackendFixture::instance().logEntries().contains(QStringLiteral("proxy mode turn on")));
    }

    void textSavesThatFailShowTheErrorAndStayUnsaved() {
        // A folder in the file's place makes the file layer fail the write.
        const QString path = app::preferencesFilePath();
        // A folder cannot be created while a file of that name exists, so the file goes first.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
        // A failed check returns from the function early, and the guard still removes the folder
        // then. Otherwise later tests could not write their preferences.
        const auto restore = qScopeGuard([&] { QDir(path).removeRecursively(); });
        // A successful route save in this state would ask for a reload, so the flag staying false
        // at the end is due to the failure and not to the state.
        setConnection(2);

        const auto proxy = std::make_shared<app::locations::ProxyModeState>();
        proxy->bypassText = QStringLiteral("a.example");
        proxy->rebuildProxyModeRecord();
        QVERIFY(!QCoro::waitFor(app::locations::saveProxyModeConfig(proxy)));
        // The record still differs from the saved one, so the user's text is not lost and can be
        // saved again.
        QVERIFY(proxy->hasUnsavedChanges());

        const auto route = std::make_shared<app::locations::RouteSettingsState>();
        route->currentMatchDomains = QStringLiteral("*.corp.example");
        QVERIFY(!QCoro::waitFor(
            app::locations::saveRouteMatchDomains(route, route->currentMatchDomains.value())));
        // The saved text moves on only after a successful write, so it stays empty here although
        // the current text is set.
        QCOMPARE(route->savedMatchDomains(), QString());

        // One toast for each of the two failed saves, and no success tip.
        QCOMPARE(shown().toasts, (QStringList{"error", "error"}));
        // Nor kept for a later save to write.
        QVERIFY(!stored("proxy_mode_config") && !stored("route_match_domains"));
        QVERIFY(!app::SessionState::instance().rulesReloadNeeded().value());
    }

    // A reload is asked for in state 2 alone; while connecting, the save goes through without one.
    void textSavesWhileConnectedAskForAReload_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("reload");
        QTest::newRow("connected") << 2 << true;
        QTest::newRow("connecting") << 1 << false;
        QTest::newRow("disconnected") << 0 << false;
    }
    void textSavesWhileConnectedAskForAReload() {
        QFETCH(int, state);
        QFETCH(bool, reload);
        setConnection(state);
        const auto route = std::make_shared<app::locations::RouteSettingsState>();
        // The space after the comma is deliberate: the text is stored just as typed, and spaces
        // are trimmed later, when it is split into domains.
        route->currentMatchDomains = QStringLiteral("*.corp.example, intranet.example");

        QCoro::waitFor(
            app::locations::saveRouteMatchDomains(route, route->currentMatchDomains.value()));

        QCOMPARE(app::readStringSetting(QStringLiteral("route_match_domains")),
                 QStringLiteral("*.corp.example, intranet.example"));
        QCOMPARE(route->savedMatchDomains(), route->currentMatchDomains.value());
        QCOMPARE(shown().toasts, QStringList{QStringLiteral("functionEnableTip")});
        // The flag and the log line go together: both appear when connected and neither does
        // otherwise. The tip is shown in all three states.
        QCOMPARE(app::SessionState::instance().rulesReloadNeeded().value(), reload);
        QCOMPARE(BackendFixture::instance().logEntries().contains(QStringLiteral(
                     "route settings match domains changed, need reload acceleration")),
                 reload);
        QCOMPARE(app::locations::splitRouteMatchDomains(app::locations::readRouteMatchDomains()),
                 (QStringList{"*.corp.example", "intranet.example"}));
        // Empty parts never reach the core's list.
        QCOMPARE(
            app::locations::splitRouteMatchDomains(QStringLiteral(" a.example ,, b.example ,")),
            (QStringList{"a.example", "b.example"}));
        QVERIFY(app::locations::splitRouteMatchDomains(QString()).isEmpty());

        // Saving no value removes the key, unlike saving a text, which writes it.
        QCoro::waitFor(app::locations::saveRouteMatchDomains(route, std::nullopt));
        QVERIFY(!stored("route_match_domains"));
    }
};

// Same start as the other test program: the environment is prepared first, then the application
// object provides the event loop for the awaited saves.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestNetworkOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkoptions.moc"
