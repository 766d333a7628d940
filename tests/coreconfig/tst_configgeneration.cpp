#include "tests/api/backendfixture.h"
#include "tests/coreconfig/generationsetup.h"
#include "tests/diagnostics/tracepage.h"
#include "tests/fakes/awaittask.h"
#include "tests/frame/uitestenv.h"

#include "app/core/coreseams.h"
#include "app/coreconfig/configgeneration.h"
#include "app/coreconfig/corecomposition.h"
#include "app/coreconfig/install.h"
#include "app/frame/appfiles.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/localization/translator.h"
#include "app/locations/networkoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <functional>

// Lets QTest carry these types in data columns; the declarations must stand at global scope, ahead
// of the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(app::ConnectType)
Q_DECLARE_METATYPE(app::CustomRule)
Q_DECLARE_METATYPE(app::locations::FeatureSwitch)

using nlohmann::ordered_json;
namespace cc = app::coreconfig;

namespace {

const QString entryConfigPath = QStringLiteral("/vantoClient/api/c-end/pick-up-points/config");
const QString groupRulesPath = QStringLiteral("/vantoClient/api/groupRule/getV3");
const QString ipInfoPath = QStringLiteral("/getIpInfo");
const QString clientVersionText = QStringLiteral("Board Maker_windows_10.0.19045/Plimo X_2.6.0");
const QString coreLogPathText = QStringLiteral("/data/PlimoX/Core/logs/vantoqor.log");

// Points at the page that lives in main(). It is set before the tests run, and init() uses it
// without a check.
TracePage *tracePage = nullptr;

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// The directory is a string literal supplied by the build, which is why it can be joined to "/"
// without an operator.
QString sourcePath(const QString &relative) {
    return QStringLiteral(PLIMOX_CORECONFIG_TEST_DIR "/") + relative;
}

// A missing fixture ends the whole program, since no test could say anything useful without it.
// The ordered type keeps the keys as the file has them.
ordered_json fixture(const QString &name) {
    QFile file(sourcePath(QStringLiteral("fixtures/") + name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return ordered_json::parse(file.readAll().toStdString());
}

app::DropOffPoint fixtureLocation() {
    return app::dropOffPointFromJson(fixture(QStringLiteral("location.json")));
}

// The machine as generation sees it; every run starts from the same one.
struct Machine {
    // Answers whether a port is free; by default all of them are.
    std::function<bool(int)> portFree = [](int) { return true; };
    // Ports in the order they were asked about, so that tests can also prove that no question was
    // asked.
    QList<int> probedPorts;
    QString gateway = QStringLiteral("10.0.0.1");
    bool cellular = false;
    bool ipv6Reachable = false;
    // Counts the checks, because some tests care whether the probe ran at all and not just what it
    // said.
    int ipv6Probes = 0;
};

// One shared object that is assigned anew for each test. The hooks read it when they are called,
// so a change made after init() still takes effect.
Machine &machine() {
    static Machine value;
    return value;
}

QCoro::Task<bool> probeIpv6() {
    ++machine().ipv6Probes;
    co_return machine().ipv6Reachable;
}

QCoro::Task<QString> fixedClientVersion() {
    co_return clientVersionText;
}

// Installs the simulated hooks over whatever is there, so a test that replaced one, such as
// isPortFree, need not put it back.
void installMachine() {
    machine() = Machine();
    cc::GenerationEnvironment &environment = cc::generationEnvironment();
    environment.isPortFree = [](int port) {
        // Noted before the answer is worked out, so busy ports appear in the list too.
        machine().probedPorts.append(port);
        return machine().portFree(port);
    };
    environment.defaultGatewayIp = [] { return machine().gateway; };
    environment.isCellularNetwork = [] { return machine().cellular; };
    environment.hasIpv6Connectivity = &probeIpv6;
    environment.clientVersion = &fixedClientVersion;
    environment.coreLogPath = [] { return coreLogPathText; };
}

void setPreference(const char *key, const app::PreferenceValue &value) {
    QCoro::waitFor(app::savePreference(QString::fromLatin1(key), value));
}

// Wraps the bool in a PreferenceValue so that the call goes to the general overload above.
void setPreference(const app::BoolPreferenceKey &key, bool value) {
    setPreference(key.name, app::PreferenceValue(value));
}

using generationsetup::encryptedReply;

// A served payload is registered as a fault, though it is a successful reply; clearFaults()
// therefore removes it like any other.
void serveEntryConfig(const ordered_json &payload) {
    server().setFault(entryConfigPath, encryptedReply(payload));
}

void serveGroupRules(const ordered_json &payload) {
    server().setFault(groupRulesPath, encryptedReply(payload));
}

QString generate(app::ConnectType type, std::optional<app::DropOffPoint> location = std::nullopt) {
    return fakes::awaitTask(cc::generateConfig(type, std::move(location)));
}

// The message generation failed with; empty when it succeeded.
QString failureOf(app::ConnectType type = app::ConnectType::smart) {
    // Catches any standard exception, so the port messages and the "generateConfig error" messages
    // can be compared in the same way. An exception with an empty text would look like success
    // here.
    try {
        generate(type);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Comparing the text makes a mismatch readable in the test output and lets the order of keys
// count.
QString jsonText(const ordered_json &value) {
    return QString::fromStdString(value.dump());
}

// Copies of the matching entries in the journal's order; since init() clears the journal, the
// first one belongs to the running test.
QList<vendorsim::JournalEntry> requestsTo(const QString &path) {
    QList<vendorsim::JournalEntry> found;
    for (const auto &entry : server().journal())
        if (entry.path == path)
            found.append(entry);
    return found;
}

// Goldens hold the document indented; the text handed to the core must be the compact form of the
// same keys in the same order. PLIMOX_UPDATE_GOLDENS=1 writes them anew for review.
void compareWithGolden(const QString &document, const QString &name) {
    const ordered_json parsed = ordered_json::parse(document.toStdString());
    // Parsing keeps the order of the keys, so dumping gives the same text back only if the
    // document was compact already. A blank after a colon would fail here.
    QCOMPARE(document, QString::fromStdString(parsed.dump()));
    const QString pretty = QString::fromStdString(parsed.dump(2)) + QLatin1Char('\n');
    const QString path = sourcePath(QStringLiteral("golden/") + name + QStringLiteral(".json"));
    // The update branch goes on to the comparison below, so a golden just written is read back and
    // checked as well.
    if (qEnvironmentVariableIsSet("PLIMOX_UPDATE_GOLDENS")) {
        // Scoped to this block, so the file is flushed and closed before it is opened again for
        // reading.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(pretty.toUtf8());
    }
    QFile golden(path);
    QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(pretty, QString::fromUtf8(golden.readAll()));
}

// A port that a listener holds for as long as the object lives.
struct BusyPort {
    QTcpServer server;
    // Port 0 leaves the choice to the system; port() then tells which one was assigned.
    BusyPort() { server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] int port() const { return server.serverPort(); }
};

// The listener closes on return, so the port is free but nothing reserves it.
int unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A null pointer leaves the member unset, which is not the same as an empty text: the rule line
// shows an unset value as "null".
app::CustomRule userRule(const char *type, const char *description, const char *zone) {
    app::CustomRule rule;
    if (type)
        rule.ruleType = QString::fromUtf8(type);
    if (description)
        rule.description = QString::fromUtf8(description);
    if (zone)
        rule.accelerateZone = QString::fromUtf8(zone);
    return rule;
}

} // namespace

class TestConfigGeneration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        generationsetup::installGeneration();
    }

    void init() {
        // A copy, because the loop removes keys from the store while it walks over them.
        const ordered_json values = app::preferenceStore().values();
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(app::removeStoredKey(QString::fromStdString(it.key())));
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
        // Signing in comes before the journal and the log are cleared, so its own traces do not
        // show up in what a test counts.
        BackendFixture::instance().signInDemoAccount();
        server().clearFaults();
        server().clearJournal();
        BackendFixture::instance().clearLog();
        app::DialogService::instance().reset();
        // The failure test sets this to 500 and does not put it back.
        tracePage->status = 200;
        installMachine();
        // Both replies must be set after clearFaults(), which would otherwise wipe them along with
        // the leftovers of the previous test.
        serveEntryConfig(fixture(QStringLiteral("entryconfig.json")));
        serveGroupRules(fixture(QStringLiteral("grouprules.json")));
    }

    // ---- Goldens ----

    void baselineSmartModeWithDefaultOptions() {
        const QString document = generate(app::ConnectType::smart);
        compareWithGolden(document, QStringLiteral("baseline"));

        // With the IPv6 option off the network is not even probed.
        QCOMPARE(machine().ipv6Probes, 0);
        // HTTP is asked about first, then SOCKS, and each once, because both defaults are free.
        QCOMPARE(machine().probedPorts, (QList<int>{6789, 7890}));
        const auto entry = requestsTo(entryConfigPath);
        QCOMPARE(entry.size(), 1);
        QCOMPARE(entry.first().queryValue(QStringLiteral("country")),
                 std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(entry.first().queryValue(QStringLiteral("deviceType")),
                 std::optional<QString>(QStringLiteral("windows")));
        QCOMPARE(requestsTo(groupRulesPath).first().queryValue(QStringLiteral("country")),
                 std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(cc::lastOutIp(), std::optional<QString>(QStringLiteral("127.0.0.1")));
    }

    void everyOptionFlippedInLocationMode() {
        setPreference(app::preferencekey::dns_type, QStringLiteral("custom"));
        const ordered_json servers = ordered_json::array({"1.1.1.1", "9.9.9.9"});
        QCoro::waitFor(app::saveJsonPreference(
            QString::fromLatin1(app::preferencekey::custom_dns_list), servers));
        setPreference(app::preferencekey::keySafeDnsEnable, true);
        setPreference(app::preferencekey::enable_route, true);
        // The blank after the first comma and the trailing comma are deliberate input: the golden
        // shows what becomes of them.
        setPreference(app::preferencekey::route_match_domains,
                      QStringLiteral("*.corp.example, intranet.test ,"));
        setPreference(app::preferencekey::enable_ipv6, true);
        setPreference(app::preferencekey::enable_quic, true);
        setPreference(app::preferencekey::enable_session, false);
        setPreference(app::preferencekey::isUseProxy, true);
        setPreference(app::preferencekey::port_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::http_port, 18080);
        setPreference(app::preferencekey::socks_port, 18081);
        // The preference alone is not enough, as the probe must succeed too; see
        // unreachableIpv6LeavesIpv6Off.
        machine().ipv6Reachable = true;

        compareWithGolden(generate(app::ConnectType::location, fixtureLocation()),
                          QStringLiteral("flipped_location"));
        // One probe serves the whole document, although IPv6 appears in more than one place in it.
        QCOMPARE(machine().ipv6Probes, 1);
    }

    void secureDnsWithoutACustomList() {
        setPreference(app::preferencekey::dns_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::keySafeDnsEnable, true);
        const ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        // The custom type is chosen but no list is stored, so the secure server must be the sole
        // entry.
        const ordered_json secure = ordered_json::array({"https://secure-dns.example/dns-query"});
        QCOMPARE(jsonText(document["dns"]["nameserver"]), jsonText(secure));
    }

    void strategyModeWithUserRules() {
        compareWithGolden(generate(app::ConnectType::strategy, fixtureLocation()),
                          QStringLiteral("strategy_user_rules"));
    }

    void emptyEntryConfiguration() {
        // An empty object is still a valid configuration and gives a document. An empty
        // ciphertext, by contrast, makes generation fail, as failureMessages shows.
        serveEntryConfig(ordered_json::object());
        compareWithGolden(generate(app::ConnectType::smart), QStringLiteral("empty_entry_config"));
    }

    // Each switch of the settings pages, moved by its own action, as the next generation makes
    // it.
    void eachSwitchAsTheNextGenerationSeesIt_data() {
        using app::locations::FeatureSwitch;
        QTest::addColumn<FeatureSwitch>("feature");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("golden");
        QTest::newRow("automatic IPv6 on")
            << FeatureSwitch::autoIpv6 << true << QStringLiteral("switch_auto_ipv6");
        QTest::newRow("QUIC on") << FeatureSwitch::quic << true << QStringLiteral("switch_quic");
        QTest::newRow("route settings on")
            << FeatureSwitch::routeSettings << true << QStringLiteral("switch_route_settings");
        QTest::newRow("secure DNS on")
            << FeatureSwitch::secureDns << true << QStringLiteral("switch_secure_dns");
        // The one row that switches something off; the others switch their feature on.
        QTest::newRow("TCP session off")
            << FeatureSwitch::tcpSession << false << QStringLiteral("switch_tcp_session");
    }
    void eachSwitchAsTheNextGenerationSeesIt() {
        QFETCH(app::locations::FeatureSwitch, feature);
        QFETCH(bool, on);
        QFETCH(QString, golden);
        // The route text as typed, trailing comma and blanks included.
        setPreference(app::preferencekey::route_match_domains,
                      QStringLiteral("*.corp.example, intranet.test ,"));
        // Without a reachable network the automatic IPv6 row could not be told from the switch
        // being off.
        machine().ipv6Reachable = true;

        QVERIFY(app::locations::setFeatureSwitch(feature, on));
        const char *key = app::locations::featureSwitchInfo(feature).key.name;
        // The fallback is the opposite of the expected value, so a switch that stored nothing
        // under this key would fail here.
        QCOMPARE(app::readBoolPreference(QString::fromLatin1(key), !on), on);

        compareWithGolden(generate(app::ConnectType::smart), golden);
    }

    void reloadKeepsThePortsOfTheLastDocument() {
        setPreference(app::preferencekey::port_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::http_port, 18080);
        setPreference(app::preferencekey::socks_port, 18081);
        // Leaves a last document with ports 18080 and 18081, which the reload must take up again.
        generate(app::ConnectType::smart);

        // New choices that a reload has to ignore: the golden is to hold the ports of the first
        // document, not these.
        setPreference(app::preferencekey::http_port, 19090);
        setPreference(app::preferencekey::socks_port, 19091);
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::reloading);
        machine().probedPorts.clear();
        // Any port asked about now would be reported busy. The reload must succeed all the same,
        // and the empty list at the end shows that it did not ask.
        machine().portFree = [](int) { return false; };

        compareWithGolden(generate(app::ConnectType::location, fixtureLocation()),
                          QStringLiteral("reload_last_ports"));
        QVERIFY(machine().probedPorts.isEmpty());
    }

    void reloadWithoutAPreviousDocumentTakesTheDefaultPorts() {
        // Called directly with no last document to read from: the defaults 6789 and 7890 come
        // back, again without a probe.
        const cc::LocalPorts ports = cc::chooseLocalPorts(
            app::ConnectionState(app::ConnectionState::reloading), std::nullopt);
        QCOMPARE(ports, (cc::LocalPorts{6789, 7890}));
        QVERIFY(machine().probedPorts.isEmpty());
    }

    // ---- Rules ----

    void ruleOrderForEachConnectType_data() {
        QTest::addColumn<app::ConnectType>("type");
        QTest::addColumn<QStringList>("expected");
        const QString d1 = QStringLiteral("DOMAIN,d1.example,REJECT");
        const QString g1 = QStringLiteral("GEOIP,CN,DIRECT");
        const QString m1 = QStringLiteral("MATCH,smart");
        const QString c1 = QStringLiteral("DOMAIN-SUFFIX,c1.example,DIRECT");
        const QString c2 = QStringLiteral("MATCH,company");
        const QString u1 = QStringLiteral("IP-CIDR,10.0.0.0/8,smart,source=HK01");
        // A plain default rule comes first, the company rules follow and the default MATCH closes
        // the list. The GEOIP rule is left out here and for none.
        QTest::newRow("location") << app::ConnectType::location << QStringList{d1, c1, c2, m1};
        QTest::newRow("none") << app::ConnectType::none << QStringList{d1, c1, c2, m1};
        // Smart mode adds GEOIP just before the closing MATCH; the user rule stays out although it
        // is present in the input.
        QTest::newRow("smart") << app::ConnectType::smart << QStringList{d1, c1, c2, g1, m1};
        // Strategy is the type that takes in the user rule, after the company rules and ahead of
        // GEOIP.
        QTest::newRow("strategy") << app::ConnectType::strategy
                                  << QStringList{d1, c1, c2, u1, g1, m1};
    }
    void ruleOrderForEachConnectType() {
        QFETCH(app::ConnectType, type);
        QFETCH(QStringList, expected);
        app::GroupRules rules;
        // The order differs from the expected one on purpose: GEOIP stands first here, yet the
        // builder has to move it behind the company rules.
        rules.defaultRule = QList<QString>{QStringLiteral("GEOIP,CN,DIRECT"),
                                           QStringLiteral("DOMAIN,d1.example,REJECT"),
                                           QStringLiteral("MATCH,smart")};
        rules.companyRule = QList<QString>{QStringLiteral("DOMAIN-SUFFIX,c1.example,DIRECT"),
                                           QStringLiteral("MATCH,company")};
        rules.userRule = QList<app::CustomRule>{userRule("IP/IP section", "10.0.0.0/8", "HK01")};

        QCOMPARE(QStringList(cc::ruleListBuilder().buildRuleList(type, rules)), expected);
        // The builder takes GEOIP and MATCH out of the list it is given, even for the types that
        // do not use GEOIP. A caller that needs the full default rules afterwards must keep a
        // copy.
        QCOMPARE(rules.defaultRule, std::optional<QList<QString>>(QList<QString>{
                                        QStringLiteral("DOMAIN,d1.example,REJECT")}));
    }

    void userRuleLines_data() {
        QTest::addColumn<app::CustomRule>("rule");
        QTest::addColumn<QString>("line");
        // The type name turns into the core's keyword, the description becomes the value, the
        // target is smart, and the zone follows as source=.
        QTest::newRow("ip") << userRule("IP/IP section", "10.0.0.0/8", "HK01")
                            << QStringLiteral("IP-CIDR,10.0.0.0/8,smart,source=HK01");
        QTest::newRow("domain") << userRule("Domain", "example.org", "US01")
                                << QStringLiteral("DOMAIN,example.org,smart,source=US01");
        QTest::newRow("keyword") << userRule("Domain Keyword", "video", "JP01")
                                 << QStringLiteral("DOMAIN-KEYWORD,video,smart,source=JP01");
        // Unset values are written as the word null; they neither drop the rule nor leave the
        // field empty.
        QTest::newRow("absent values") << userRule("Domain", nullptr, nullptr)
                                       << QStringLiteral("DOMAIN,null,smart,source=null");
    }
    void userRuleLines() {
        QFETCH(app::CustomRule, rule);
        QFETCH(QString, line);
        QCOMPARE(cc::userRuleLine(rule), line);
    }

    void aStoredRuleWithASeparatorIsLeftOutAndLogged() {
        app::GroupRules rules;
        // A comma in the value, a line break in the value and a semicolon in the zone: each of the
        // first three rules would read as more than one field or rule. The fourth is fine and must
        // survive its neighbours.
        rules.userRule = QList<app::CustomRule>{
            userRule("Domain Keyword", "a,DIRECT", "HK01"),
            userRule("Domain", "x.example.com\nMATCH,DIRECT", "HK01"),
            userRule("IP/IP section", "10.0.0.0/8", "HK01;x"),
            userRule("Domain Keyword", "video", "JP01"),
        };
        QCOMPARE(
            QStringList(cc::ruleListBuilder().buildRuleList(app::ConnectType::strategy, rules)),
            QStringList{QStringLiteral("DOMAIN-KEYWORD,video,smart,source=JP01")});
        // The numbers in the log count from 1 in the order of the stored rules, so the first rule
        // is "user rule 1".
        const QStringList log = BackendFixture::instance().logEntries();
        for (const char *line : {"user rule 1 skipped: it holds a rule separator",
                                 "user rule 2 skipped: it holds a rule separator",
                                 "user rule 3 skipped: it holds a rule separator"})
            QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log.join(u'\n')));
    }

    void aUserRuleOfUnknownTypeFailsTheGeneration() {
        ordered_json rules = fixture(QStringLiteral("grouprules.json"));
        // Type names are matched with their case: "Domain" is known, "domain" is not.
        rules["userRule"][0]["ruleType"] = "domain";
        serveGroupRules(rules);
        const auto before = cc::lastCoreConfig();
        // Smart mode puts no user rule into its list, yet the unknown type still fails it, so the
        // reply is checked whatever the connect type.
        QVERIFY(!failureOf(app::ConnectType::smart).isEmpty());
        // A failed run leaves the last good document in place.
        QCOMPARE(cc::lastCoreConfig(), before);
    }

    // ---- Failures ----

    void failureMessages_data() {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        // "Refused" rows get an error reply and "empty" rows a successful reply with an empty
        // ciphertext. Both kinds share a message; the toast is what differs.
        QTest::newRow("no outbound address")
            << ipInfoPath << true << QStringLiteral("generateConfig error: 获取出口ip失败");
        QTest::newRow("entry configuration refused")
            << entryConfigPath << true
            << QStringLiteral("generateConfig error: 获取上车点config失败");
        QTest::newRow("entry configuration empty")
            << entryConfigPath << false
            << QStringLiteral("generateConfig error: 获取上车点config失败");
        QTest::newRow("group rules refused")
            << groupRulesPath << true << QStringLiteral("generateConfig error: 获取规则失败");
        QTest::newRow("group rules empty")
            << groupRulesPath << false << QStringLiteral("generateConfig error: 获取规则失败");
    }
    void failureMessages() {
        QFETCH(QString, failingPath);
        QFETCH(bool, refused);
        QFETCH(QString, message);
        // A good run comes first, so there is a last document whose survival can be checked.
        generate(app::ConnectType::smart);
        const auto before = cc::lastCoreConfig();
        QVERIFY(before);
        // The good run also stored an outbound address, which would hide the failure of the first
        // row.
        cc::setLastOutIp(std::nullopt);
        // No kept address to fall back on.
        QCoro::waitFor(app::removeStoredKey(QString::fromLatin1(app::preferencekey::ipInfo)));
        // The address row takes down the backend's address route and the trace page together; with
        // the kept address removed as well, there is nothing left to answer.
        if (failingPath == ipInfoPath) {
            server().setFault(ipInfoPath, vendorsim::Fault::errorReply(500, QStringLiteral("500"),
                                                                       QStringLiteral("down")));
            tracePage->status = 500;
        } else if (refused) {
            server().setFault(failingPath,
                              vendorsim::Fault::errorReply(500, QStringLiteral("ERR_NO_CONFIG"),
                                                           QStringLiteral("no entry points")));
        } else {
            // With the flag set the payload is not encrypted at all, so the null value passed here
            // has no effect.
            server().setFault(failingPath, encryptedReply(ordered_json(), true));
        }
        QStringList toasts;
        // The listener goes with this scope, however the case ends.
        const QObject scope;
        frametest::recordToasts(&scope, &toasts);

        QCOMPARE(failureOf(), message);

        QCOMPARE(cc::lastCoreConfig(), before);
        // The address is the first thing asked for, so in the other rows it has already been found
        // when the later step fails.
        const bool backendAnswered = failingPath != ipInfoPath;
        // The address is kept even when a later step fails.
        QCOMPARE(cc::lastOutIp().has_value(), backendAnswered);
        // The user sees the backend's own text when it refuses a request. An empty reply carries
        // no such text and the address failure shows none.
        QCOMPARE(toasts, backendAnswered && refused ? QStringList{QStringLiteral("no entry points")}
                                                    : QStringList());
    }

    void busyCustomPorts_data() {
        QTest::addColumn<bool>("httpBusy");
        QTest::addColumn<bool>("socksBusy");
        QTest::addColumn<QString>("message");
        const QString http =
            QStringLiteral("HTTP port is occupied, please go to the settings page to modify it");
        const QString socks =
            QStringLiteral("Socks port is occupied, please go to the settings page to modify it");
        QTest::newRow("HTTP busy") << true << false << http;
        QTest::newRow("SOCKS busy") << false << true << socks;
        // With both ports busy the HTTP message wins, as that port is checked first.
        QTest::newRow("both busy") << true << true << http;
    }
    void busyCustomPorts() {
        QFETCH(bool, httpBusy);
        QFETCH(bool, socksBusy);
        QFETCH(QString, message);
        // Uses the real check in place of the simulated one, so the listeners below count as busy.
        cc::generationEnvironment().isPortFree = &cc::isPortFree;
        // Both listeners are opened in each row; a row that wants a free port simply takes another
        // number.
        BusyPort busyHttp;
        BusyPort busySocks;
        setPreference(app::preferencekey::port_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::http_port, httpBusy ? busyHttp.port() : unusedPort());
        setPreference(app::preferencekey::socks_port, socksBusy ? busySocks.port() : unusedPort());

        // Port messages come through as they are, without the "generateConfig error: " in front
        // that the other failures carry.
        QCOMPARE(failureOf(), message);
    }

    // Port 0 would let the system pick a port the core and the system proxy never learn.
    void portZeroIsNeverTaken() {
        cc::generationEnvironment().isPortFree = &cc::isPortFree;
        QVERIFY(!cc::isPortFree(0));
        setPreference(app::preferencekey::port_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::http_port, 0);
        setPreference(app::preferencekey::socks_port, unusedPort());
        QCOMPARE(failureOf(), QStringLiteral("HTTP port is occupied, please go to the settings "
                                             "page to modify it"));

        // The HTTP port is still stored as 0. A custom port that cannot be used stops generation,
        // but with the random type it is replaced.
        setPreference(app::preferencekey::port_type, QStringLiteral("random"));
        const ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        const int http = document["port"].get<int>();
        QVERIFY(http >= 10000 && http <= 39998);
    }

    void mistypedStoredPortsTakeTheirDefaults() {
        setPreference(app::preferencekey::port_type, QStringLiteral("custom"));
        setPreference(app::preferencekey::http_port, QStringLiteral("x"));
        // A stored true must not pass for port 1.
        setPreference(app::preferencekey::socks_port, app::PreferenceValue(true));
        const ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        // The simulated machine reports all ports free, so the defaults are used as they are.
        QCOMPARE(document["port"].get<int>(), 6789);
        QCOMPARE(document["socks_port"].get<int>(), 7890);
        // The unreadable HTTP entry is removed from the store, not just skipped over.
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("http_port")));
    }

    void busyPortsThatAreNotCustomAreReplaced() {
        cc::generationEnvironment().isPortFree = &cc::isPortFree;
        BusyPort busyHttp;
        BusyPort busySocks;
        const int freeSocks = unusedPort();
        // No port type is stored, so the choice is not a custom one and a busy port may be
        // exchanged.
        setPreference(app::preferencekey::http_port, busyHttp.port());
        setPreference(app::preferencekey::socks_port, freeSocks);

        ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        const int http = document["port"].get<int>();
        QVERIFY(http >= 10000 && http <= 39998);
        // The replacement has to avoid the SOCKS port, which is free and therefore kept.
        QVERIFY(http != freeSocks);
        QCOMPARE(document["socks_port"].get<int>(), freeSocks);

        // The same with the roles swapped: now HTTP is free and SOCKS has to be replaced, without
        // landing on the HTTP port.
        setPreference(app::preferencekey::port_type, QStringLiteral("random"));
        setPreference(app::preferencekey::http_port, unusedPort());
        setPreference(app::preferencekey::socks_port, busySocks.port());
        document = ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        const int socks = document["socks_port"].get<int>();
        QVERIFY(socks >= 10000 && socks <= 39998);
        QVERIFY(socks != document["port"].get<int>());
    }

    void randomPortsGiveUpAfterAThousandBusyCandidates() {
        int probes = 0;
        cc::generationEnvironment().isPortFree = [&probes](int port) {
            ++probes;
            // Busy inside 10000 to 39998 and free outside it, so a candidate beyond the range
            // would be accepted and end the test at QFAIL.
            return port < 10000 || port > 39998 ? true : false;
        };
        try {
            (void)cc::pickRandomFreePorts(QStringLiteral("no port"));
            QFAIL("a port was answered");
        } catch (const cc::ConfigGenerationError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("no port"));
        }
        // The limit covers the whole search: when no first port can be found, a second one is not
        // looked for.
        QCOMPARE(probes, 1000);
    }

    // ---- The machine ----

    void tunnelAddress_data() {
        QTest::addColumn<bool>("cellular");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("cellular") << true << QStringLiteral("192.168.1.1")
                                  << QStringLiteral("192.168.66.1/24")
                                  << QStringLiteral("current network is cellular, using "
                                                    "192.168.66.1/24 for tunnelIpv4Address");
        // A gateway in 192.168 moves the tunnel to the 10.66.66 network, away from the range the
        // local network uses.
        QTest::newRow("192.168 gateway")
            << false << QStringLiteral("192.168.1.1") << QStringLiteral("10.66.66.1/24")
            << QStringLiteral(
                   "current gatewayIp is 192.168.1.1, using 10.66.66.1/24 for tunnelIpv4Address");
        QTest::newRow("other gateway")
            << false << QStringLiteral("10.0.0.1") << QStringLiteral("192.168.66.1/24")
            << QStringLiteral(
                   "current gatewayIp is 10.0.0.1, using 192.168.66.1/24 for tunnelIpv4Address");
        // An unknown gateway is treated like one outside 192.168, and the log line keeps the gap
        // where the address would stand.
        QTest::newRow("no gateway")
            << false << QString() << QStringLiteral("192.168.66.1/24")
            << QStringLiteral("current gatewayIp is , using 192.168.66.1/24 for tunnelIpv4Address");
    }
    void tunnelAddress() {
        QFETCH(bool, cellular);
        QFETCH(QString, gateway);
        QFETCH(QString, address);
        QFETCH(QString, logLine);
        machine().cellular = cellular;
        machine().gateway = gateway;

        const ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        QCOMPARE(QString::fromStdString(document["tunnel_ipv4_address"].get<std::string>()),
                 address);
        QVERIFY(BackendFixture::instance().logEntries().contains(logLine));
    }

    void unreachableIpv6LeavesIpv6Off() {
        setPreference(app::preferencekey::enable_ipv6, true);
        const ordered_json document =
            ordered_json::parse(generate(app::ConnectType::smart).toStdString());
        QCOMPARE(machine().ipv6Probes, 1);
        // ipv6_switch repeats the user's preference, while ipv6 and the DNS entry follow the
        // result of the probe. With the option on and no connection the first is true and the
        // other two are false.
        QCOMPARE(jsonText(document["ipv6_switch"]), QStringLiteral("true"));
        QCOMPARE(jsonText(document["ipv6"]), QStringLiteral("false"));
        QCOMPARE(jsonText(document["dns"]["ipv6"]), QStringLiteral("false"));
    }

    void coreLogPathIsInTheDataDirectory() {
        // Asks the system's own environment, as the installed one returns a fixed text.
        QCOMPARE(cc::GenerationEnvironment::system().coreLogPath(),
                 app::dataDirectoryPath() + QStringLiteral("/logs/vantoqor.log"));
    }

    // ---- What generation hands on ----

    void theLoggedDocumentHidesTheSessionToken() {
        const QString document = generate(app::ConnectType::smart);
        // The document handed to the core carries the real token. It is compact JSON, so this
        // exact text, without a blank after the colon, can be searched for.
        const QString sent = QStringLiteral("\"password\":\"demo-session-token\"");
        QVERIFY(document.contains(sent));

        int encrypted = 0;
        const QStringList log = BackendFixture::instance().logEntries(&encrypted);
        const qsizetype start = log.indexOf(QStringLiteral("handleConfig--start"));
        const qsizetype finish = log.indexOf(QStringLiteral("handleConfig--finish"));
        // The three entries must be adjacent: start at n, the document at n + 1, finish at n + 2.
        // A missing entry would give -1 and fail.
        QVERIFY(start >= 0 && finish == start + 2);
        const QString logged = log.at(start + 1);
        QVERIFY(encrypted >= 1);
        QVERIFY(logged.startsWith(QLatin1String("config--")));
        // Searches for the token anywhere in the line, so a copy under another key would be found
        // too.
        QVERIFY(!logged.contains(QLatin1String("demo-session-token")));
        // Apart from the hidden password the logged text must equal the document, key by key and
        // in the same order.
        QString expected = document;
        expected.replace(sent, QStringLiteral("\"password\":\"***\""));
        QCOMPARE(logged, QStringLiteral("config--") + expected);
        // The log took the composed tree; the text read back hides the same.
        QCOMPARE(app::coreconfig::loggableConfigText(document), expected);
    }

    void theServiceClientSeesTheLastDocumentAndGeneratesForASpeedTest() {
        const QString document = generate(app::ConnectType::smart);
        // The tree handed over through the core seam dumps to the very text generation returned.
        QCOMPARE(QString::fromStdString(app::lastCoreConfig().dump()), document);

        const ordered_json location = fixture(QStringLiteral("location.json"));
        const ordered_json speedTest = ordered_json::parse(
            fakes::awaitTask(app::locationConfigGenerator()(location)).toStdString());
        QCOMPARE(jsonText(speedTest["proxies"][0]["source_name"]), QStringLiteral("\"HK01\""));
        QCOMPARE(jsonText(speedTest["proxies"][0]["outbound"]), QStringLiteral("\"203.0.113.50\""));
        // The rules are those of location mode: company rules before the closing MATCH, with
        // neither GEOIP nor user rules.
        const ordered_json locationRules =
            ordered_json::array({"DOMAIN,ads.example,REJECT", "DOMAIN-SUFFIX,corp.example,DIRECT",
                                 "MATCH,company-fallback", "MATCH,smart"});
        QCOMPARE(jsonText(speedTest["rules"]), jsonText(locationRules));
        // A configuration made for a speed test also becomes the last document, replacing that of
        // the earlier smart run.
        QCOMPARE(jsonText(app::lastCoreConfig()), jsonText(speedTest));
    }
};

// Written out in place of a QTEST macro because the order matters: the environment is prepared
// before the application object exists, and the trace page is created after it.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    // Declared before the test object, so it outlives the run and the global pointer stays valid
    // throughout.
    TracePage page;
    tracePage = &page;
    // The trace page's address joins the settings before anything reads them.
    BackendFixture::overrideSetting("ipTraceUrl", page.url().toString());
    TestConfigGeneration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configgeneration.moc"
