/*
 * Checks what the program learns about its machine: default adapter and gateway, WMI records, kind
 * of connection, wireless name and security software. At the start the WMI and network facilities
 * are exchanged for scripted ones; slots set the answers through the pointers kept in the test
 * class, call the function and compare. Answers persist from slot to slot, so a slot that scripts
 * an error sets it back at its end. Slots with a "_data" partner run once for each row it adds.
 */
#include "app/core/devicequeries.h"

#include "coretestenv.h"

#include <QProcess>

using namespace app;
using platform::ConnectivityKind;

namespace {

// Gives the same prepared rows to whatever is asked and remembers only the latest query. The
// unnamed second argument is ignored, so one row can serve as machine id and as system version.
class ScriptedWmi final : public platform::Wmi {
public:
    QString lastQuery;
    std::int32_t result = platform::WmiResult::Ok;
    QVariantList rows;

    std::int32_t execQuery(const QString &wql, const QString &, QVariantList *values) override {
        // Stored whatever the result, so the text of a failing query can be examined as well.
        lastQuery = wql;
        *values = rows;
        return result;
    }
};

class ScriptedNetwork final : public platform::NetworkInformation {
public:
    QList<ConnectivityKind> kinds{ConnectivityKind::ethernet};
    std::optional<QString> ssid;
    // Takes precedence over ssid: while it is set, wifiName() throws even if a name is present.
    bool fails = false;

    QList<ConnectivityKind> connectivity() override { return kinds; }
    std::optional<QString> wifiName() override {
        if (fails)
            throw platform::PlatformError("no wireless interface answered");
        return ssid;
    }
};

} // namespace

// Test data columns store values through Qt's meta types, so the list type has to be known there.
Q_DECLARE_METATYPE(QList<ConnectivityKind>)

class TestDeviceQueries : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Neither pointer owns its object. Both stay valid as long as the scripted facilities are
    // installed or held aside, as processIdsOfThisMachine does.
    ScriptedWmi *m_wmi = nullptr;
    ScriptedNetwork *m_network = nullptr;

private Q_SLOTS:
    void initTestCase() {
        coretest::useFolders(m_dir);
        auto facilities = PlatformFacilities::createSystem();
        auto wmi = std::make_unique<ScriptedWmi>();
        // Taken before the move, which leaves the local pointer empty.
        m_wmi = wmi.get();
        facilities->wmi = std::move(wmi);
        auto network = std::make_unique<ScriptedNetwork>();
        m_network = network.get();
        facilities->networkInformation = std::move(network);
        replacePlatformFacilities(std::move(facilities));
    }

    // Entries are separated by "|" and their parts by "_"; the first acceptable entry wins, even
    // if others follow.
    void defaultInterfaceEntry_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("first real entry") << "Ethernet_192.168.1.1_aa:bb:cc:dd:ee:ff|"
                                             "WLAN_10.0.0.1_11:22:33:44:55:66"
                                          << "Ethernet"
                                          << "192.168.1.1";
        // Four entries fall out in turn, for an address of zeros, one of all ff, a missing third
        // part and an empty third part, which leaves WLAN.
        QTest::newRow("zero, broadcast and short entries skipped")
            << "Loop_127.0.0.1_00:00:00:00:00:00|Bcast_1.1.1.1_ff:ff:ff:ff:ff:ff|Short_1.2.3.4|"
               "NoMac_1.2.3.4_|WLAN_10.0.0.1_11:22:33:44:55:66"
            << "WLAN"
            << "10.0.0.1";
        // The parts are taken by position, so a name with "_" is cut there.
        QTest::newRow("underscore in the name") << "my_nic_192.168.1.1_aa:bb:cc:dd:ee:ff"
                                                << "my"
                                                << "nic";
        QTest::newRow("nothing usable") << "Loop_127.0.0.1_00:00:00:00:00:00"
                                        << ""
                                        << "";
        QTest::newRow("empty list") << ""
                                    << ""
                                    << "";
    }

    void defaultInterfaceEntry() {
        QFETCH(QString, list);
        QFETCH(QString, name);
        QFETCH(QString, gateway);
        qputenv("LOKARA_STUB_LIST", list.toUtf8());
        QCOMPARE(defaultInterfaceName(), name);
        QCOMPARE(lookupDefaultGateway(), gateway);
        // An unusable list has no entry at all, which the other two functions turn into empty
        // strings.
        QCOMPARE(defaultInterfaceEntryOf(list).has_value(), !name.isEmpty());
    }

    void machineQueries() {
        m_wmi->rows = {};
        // No rows is not an error: the answer is the text "null".
        QCOMPARE(WmiQuery::instance().queryBoardManufacturer(), QStringLiteral("null"));
        QCOMPARE(m_wmi->lastQuery, QStringLiteral("SELECT * FROM Win32_BaseBoard"));
        m_wmi->rows = {QStringLiteral("4C4C4544-0042"), QStringLiteral("second")};
        // With several rows the first one counts.
        QCOMPARE(WmiQuery::instance().queryMachineUuid(), QStringLiteral("4C4C4544-0042"));
        QCOMPARE(osInfoQuery().queryOsVersion(), QStringLiteral("4C4C4544-0042"));

        // A null text property and a failed query are errors of the caller's.
        m_wmi->rows = {QVariant()};
        QVERIFY_THROWS_EXCEPTION(WindowsError, WmiQuery::instance().queryMachineUuid());
        m_wmi->rows = {};
        // The rows are empty, which alone gave "null" above, so here the error comes from the
        // result code.
        m_wmi->result = platform::WmiResult::InvalidClass;
        QVERIFY_THROWS_EXCEPTION(WindowsError, osInfoQuery().queryOsVersion());
        m_wmi->result = platform::WmiResult::Ok;
    }

    void processIdsByName() {
        m_wmi->rows = {QVariant::fromValue(quint32(12)), QVariant::fromValue(quint32(34))};
        // The name holds a quote and a single backslash; both must be escaped, or the quote would
        // end the WQL string early. So it's a\b.exe is sent as it\'s a\\b.exe.
        QCOMPARE(WmiQuery::instance().queryProcessIdsByName("it's a\\b.exe"),
                 (QList<std::uint32_t>{12, 34}));
        QCOMPARE(m_wmi->lastQuery,
                 QStringLiteral(R"(SELECT * FROM Win32_Process WHERE Name = 'it\'s a\\b.exe')"));
    }

    void processIdsOfThisMachine() {
        // The same query against the system's own process table.
        auto previous = replacePlatformFacilities(PlatformFacilities::createSystem());
        QProcess sleeper;
        sleeper.start("sleep", {"30"});
        QVERIFY(sleeper.waitForStarted());
        // Tests for membership, not equality, since other processes named sleep may be running on
        // the machine.
        QVERIFY(WmiQuery::instance().queryProcessIdsByName("sleep").contains(
            std::uint32_t(sleeper.processId())));
        sleeper.kill();
        sleeper.waitForFinished();
        // Puts back the scripted facilities, which later slots reach through m_network.
        replacePlatformFacilities(std::move(previous));
    }

    void connectivity_data() {
        QTest::addColumn<QList<ConnectivityKind>>("kinds");
        QTest::addColumn<bool>("noNetwork");
        QTest::addColumn<bool>("wifiOrVpn");
        QTest::addColumn<QString>("text");
        // An empty list and a lone "none" both count as no network, but only the second has a
        // text.
        QTest::newRow("empty") << QList<ConnectivityKind>{} << true << false << "";
        QTest::newRow("none") << QList<ConnectivityKind>{ConnectivityKind::none} << true << false
                              << "none";
        QTest::newRow("ethernet") << QList<ConnectivityKind>{ConnectivityKind::ethernet} << false
                                  << false << "ethernet";
        // One matching kind in the list is enough, and the text joins the kinds with a comma in
        // list order.
        QTest::newRow("wifi and vpn")
            << QList<ConnectivityKind>{ConnectivityKind::wifi, ConnectivityKind::vpn} << false
            << true << "wifi,vpn";
        QTest::newRow("vpn") << QList<ConnectivityKind>{ConnectivityKind::vpn} << false << true
                             << "vpn";
    }

    void connectivity() {
        QFETCH(QList<ConnectivityKind>, kinds);
        QFETCH(bool, noNetwork);
        QFETCH(bool, wifiOrVpn);
        QFETCH(QString, text);
        // isWifiOrVpnConnectivity() takes no argument and asks the facility, so the row has to be
        // set there too.
        m_network->kinds = kinds;
        QCOMPARE(isNoNetwork(kinds), noNetwork);
        QCOMPARE(isWifiOrVpnConnectivity(), wifiOrVpn);
        QCOMPARE(connectivityText(kinds), text);
    }

    void wifiName() {
        m_network->ssid = QStringLiteral("Office-5G");
        QCOMPARE(getWifiName(), std::optional<QString>("Office-5G"));
        m_network->ssid.reset();
        QCOMPARE(getWifiName(), std::nullopt);
        // The platform error must not escape: the caller sees the same empty result as for a
        // missing name.
        m_network->fails = true;
        QCOMPARE(getWifiName(), std::nullopt);
        m_network->fails = false;
    }

    void containsAnyOf_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("contains");
        QTest::newRow("substring") << "Office-5G" << QStringList{"Office"} << true;
        QTest::newRow("case counts") << "Office-5G" << QStringList{"office"} << false;
        // With no items there is nothing to find, so the answer is false for any text.
        QTest::newRow("empty list") << "Office-5G" << QStringList{} << false;
        QTest::newRow("adapter pattern")
            << "Wintun Userspace Tunnel" << otherVpnAdapterPatterns() << true;
    }

    void containsAnyOf() {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QFETCH(bool, contains);
        // The qualifier is needed because the slot of the same name hides the function inside this
        // class.
        QCOMPARE(app::containsAnyOf(text, items), contains);
    }

    void securitySoftware() {
        // A product without a process name keeps its place as an empty string, so the result lines
        // up with the input.
        QCOMPARE(securitySoftwareProcessNames({QString("av.exe"), std::nullopt, QString("fw.exe")}),
                 (QStringList{"av.exe", "", "fw.exe"}));
        QCOMPARE(securitySoftwareProcessNames({}), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestDeviceQueries)
#include "tst_devicequeries.moc"
