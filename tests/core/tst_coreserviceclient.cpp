#include "app/core/coreserviceclient.h"

#include "app/core/coreseams.h"
#include "app/core/systemintegration.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/preferencestore.h"
#include "coretestenv.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

using namespace app;
using Json = nlohmann::ordered_json;

namespace {

// The one interface the stub reports by default. The tests expect its first field, eth0, to turn
// up as the interface name in configurations and start messages.
const QString interfaceList = QStringLiteral("eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");

// Reads through whichever registry the platform facilities hold at the moment, so once a test has
// swapped in an observing one the read passes through that. `enable` becomes 99 when the value is
// not four bytes long, which fails a comparison with 0 as well as one with 1.
QString readProxyServer(quint32 *enable) {
    platform::Registry &registry = *platformFacilities().registry;
    platform::RegKey key = 0;
    registry.regOpenKeyEx(platform::RegistryRoot::CurrentUser, internetSettingsPath, 0, &key);
    std::uint32_t type = 0;
    QByteArray data;
    registry.regQueryValueEx(key, "ProxyEnable", &type, &data);
    *enable = data.size() == 4 ? qFromLittleEndian<quint32>(data.constData()) : 99;
    // Emptied so that the bytes of ProxyEnable cannot be taken for the server text if the next
    // query leaves the buffer as it is.
    data.clear();
    registry.regQueryValueEx(key, "ProxyServer", &type, &data);
    registry.regCloseKey(key);
    return data.isEmpty() ? QString()
                          : QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()),
                                               data.size() / 2 - 1);
}

// Passes every call to the system registry and notes what the service had received by the time
// the proxy server was written.
class ObservedRegistry final : public platform::Registry {
public:
    std::unique_ptr<platform::Registry> inner = platform::createRegistry();
    // An empty function switches the observation off. Whoever sets it must clear it before the
    // captured service goes out of scope, because this registry stays installed after the test.
    std::function<QByteArray()> serviceTranscript;
    // Stays empty until the proxy server is written under observation, which tells "never written"
    // apart from "written while the transcript was empty". A later observed write replaces it.
    std::optional<QByteArray> transcriptAtProxyWrite;

    std::int32_t regOpenKeyEx(platform::RegKey root, const QString &subKey, std::uint32_t access,
                              platform::RegKey *result) override {
        return inner->regOpenKeyEx(root, subKey, access, result);
    }
    std::int32_t regSetValueEx(platform::RegKey key, const QString &name, std::uint32_t type,
                               const QByteArray &data) override {
        // The transcript is taken before the write is passed on, so whatever it holds reached the
        // service before the proxy changed.
        if (name == QLatin1String("ProxyServer") && serviceTranscript)
            transcriptAtProxyWrite = serviceTranscript();
        return inner->regSetValueEx(key, name, type, data);
    }
    std::int32_t regQueryValueEx(platform::RegKey key, const QString &name, std::uint32_t *type,
                                 QByteArray *data) override {
        return inner->regQueryValueEx(key, name, type, data);
    }
    std::int32_t regCloseKey(platform::RegKey key) override { return inner->regCloseKey(key); }
};

} // namespace

// Qt Test runs the private slots in the order they stand here, initTestCase once and init before
// each test function and data row. The reporter and provider installed at the beginning capture
// this object and serve every later test.
class TestCoreServiceClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Connection states in the order the client reported them. The tests expect a single 2 for a
    // start that succeeds and a single 0 for one that gives up.
    QList<int> m_states;
    // What the client receives when it asks for the last generated configuration. It is not
    // cleared between tests, so a test that depends on it sets or resets it first.
    std::optional<Json> m_lastConfig;

    QString coreDirectory() const { return m_dir.filePath("xdg_data_home/PlimoX/Core"); }
    QString logPath() const { return m_dir.filePath("operation.log"); }

    // Counts occurrences of the text, so a line holding it twice counts as two. The file is read
    // afresh at each call, and a missing file counts as zero.
    int logLinesContaining(const QString &text) const {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(QString::fromUtf8(file.readAll()).count(text));
    }

    // The client comes back configured but not connected; a test that needs the socket awaits
    // connectServiceSocket itself. The port is set directly, which lets a test point the client at
    // a closed port or at a foreign listener.
    std::unique_ptr<CoreServiceClient> makeClient(const QString &service, quint16 port,
                                                  std::function<void()> died = {}) {
        auto client = std::make_unique<CoreServiceClient>();
        client->configure(service, "PlimoX", coreDirectory(), std::move(died));
        client->setServicePort(port);
        return client;
    }

private Q_SLOTS:
    // The folders are redirected first, so that the facilities and the preference store created
    // afterwards work inside the temporary directory.
    void initTestCase() {
        coretest::useFolders(m_dir);
        AppLogger::instance().attachSink(std::make_unique<LogFileSink>(
            logPath(), LogFileSink::defaultSizeLimit, [](const QString &) {}));
        replacePlatformFacilities(PlatformFacilities::createSystem());
        // The stub reads this variable at each call, so a test can change the machine's interfaces
        // later without reloading anything.
        qputenv("LOKARA_STUB_LIST", interfaceList.toUtf8());
        coretest::await(loadPreferenceStore());
        coretest::signIn("uuid-of-the-account");
        setConnectionStateReporter([this](int state) { m_states << state; });
        // Hands out a copy of the member's current value, so tests change the configuration by
        // assigning the member and need not register again.
        setLastCoreConfigProvider([this] { return m_lastConfig; });
    }

    void init() { m_states.clear(); }

    // Compares the complete text, so the order of the keys, the escaping and the absence of blanks
    // are all part of what is checked. An empty address stays in the message as "".
    void startMessageIsByteForByte() {
        StartMessageInput input;
        input.processName = "PlimoX";
        input.key = "0123456789abcdef";
        input.isProxy = true;
        input.proxyPort = "7891";
        input.interfaceName = "Ethernet";
        input.configDir = "C:\\Users\\Public\\Documents\\PlimoX\\Core";
        input.velonetConfig = "QUJD";
        input.tunnelIpv4Address = "10.66.66.1";
        input.tunnelIpv6Address = "";
        input.adapterName = "PlimoXQuendral";
        input.batPath = "C:\\Users\\Public\\Documents\\PlimoX\\Core\\setIp.bat";
        input.fakeIpRange = "198.18.0.1/16";
        input.domainSuffixes = QStringList{".corp.example", "intra.example"};
        // The doubled backslashes in the raw strings are JSON escapes that belong to the message;
        // the input paths hold single ones.
        QCOMPARE(
            CoreServiceClient::buildStartMessage(input),
            QStringLiteral(R"({"processName":"PlimoX","key":"0123456789abcdef","isProxy":true,)"
                           R"("proxyPort":"7891","interfaceName":"Ethernet",)"
                           R"("configDir":"C:\\Users\\Public\\Documents\\PlimoX\\Core",)"
                           R"("velonetConfig":"QUJD","tunnelIpv4Address":"10.66.66.1",)"
                           R"("tunnelIpv6Address":"","adapterName":"PlimoXQuendral",)"
                           R"("batPath":"C:\\Users\\Public\\Documents\\PlimoX\\Core\\setIp.bat",)"
                           R"("nrptRule":{"fakeIpRange":"198.18.0.1/16",)"
                           R"("domainSuffix":[".corp.example","intra.example"]}})"));

        // Without suffixes there is no rule; a null top-level value is left out.
        input.domainSuffixes = QStringList{};
        // With the process name unset its key disappears altogether, so the message must now open
        // with "key".
        input.processName.reset();
        const QString bare = CoreServiceClient::buildStartMessage(input);
        QVERIFY(!bare.contains("nrptRule"));
        QVERIFY(bare.startsWith(R"({"key":)"));
    }

    // Needs no running service. The configuration goes in with an empty interface name and must
    // come out, once decrypted with the same key, with the stub's eth0 filled in and its port 7890
    // unchanged.
    void preparedConfigurationDecrypts() {
        auto client = makeClient("NoService", 1);
        const auto prepared = coretest::await(client->prepareCoreConfig(
            QString::fromStdString(coretest::coreConfig().dump()), false, "0123456789abcdef"));
        // Checked before the dereference below, which is not allowed on an empty optional.
        QVERIFY(prepared);
        const Json plain = Json::parse(decryptWithKey("0123456789abcdef", *prepared).toStdString());
        QCOMPARE(plain["interface_name"].get<std::string>(), std::string("eth0"));
        QCOMPARE(plain["port"].get<int>(), 7890);
    }

    // `operation` picks the wait that is pending when the chunk arrives. `answered` tells whether
    // the chunk ended that wait, `outcome` what the wait returned and `died` whether the death
    // callback ran. A wait that is not answered ends by time-out, hence the false outcome in those
    // rows.
    void replyParsing_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("outcome");
        QTest::addColumn<bool>("died");
        QTest::newRow("config success")
            << "config" << QByteArray("128_config|success") << true << true << false;
        QTest::newRow("outcome in capitals")
            << "config" << QByteArray("128_config|SUCCESS") << true << true << false;
        // The reply still belongs to the waiting operation, so the wait ends, but the text behind
        // the bar must be exactly the word success, in either case, to count as one.
        QTest::newRow("line break after outcome")
            << "config" << QByteArray("128_config|success\n") << true << false << false;
        QTest::newRow("blank after outcome")
            << "config" << QByteArray("128_config|success ") << true << false << false;
        // "128_config|" and "128|" are separate keys although both begin with 128, so a reply to
        // the configuration must not end the wait for the start.
        QTest::newRow("config reply is not a start reply")
            << "start" << QByteArray("128_config|success") << false << false << false;
        QTest::newRow("start failure")
            << "start" << QByteArray("128|error 3") << true << false << false;
        QTest::newRow("start success")
            << "start" << QByteArray("128|success") << true << true << false;
        QTest::newRow("monitor") << "monitor" << QByteArray("136|success") << true << true << false;
        QTest::newRow("reload only logs")
            << "monitor" << QByteArray("130|success") << false << false << false;
        // A fast service writes two replies in one go: the chunk is cut where a key follows a
        // reply whose outcome is one word of letters.
        QTest::newRow("config reply ahead of a start reply")
            << "config" << QByteArray("128_config|success128|success") << true << true << false;
        QTest::newRow("start reply behind a config reply")
            << "start" << QByteArray("128_config|success128|success") << true << true << false;
        QTest::newRow("start reply behind a config reply in capitals")
            << "start" << QByteArray("128_config|SUCCESS128|success") << true << true << false;
        QTest::newRow("key behind another reply")
            << "monitor" << QByteArray("129|success136|SUCCESS") << true << true << false;
        // The chunk splits into "128_config|success", "128|success" and "136|success", and the
        // monitor wait takes the last one.
        QTest::newRow("three replies")
            << "monitor" << QByteArray("128_config|success128|success136|success") << true << true
            << false;
        // Any other text is one message: a key inside it answers nothing.
        QTest::newRow("key inside free text is no start reply")
            << "start" << QByteArray("129|busy: see 128|success") << false << false << false;
        // The text begins with the stop key, so it ends the stop wait, and everything behind the
        // first bar is the outcome, which is not success.
        QTest::newRow("free text with a key is one stop reply")
            << "stop" << QByteArray("129|busy: see 128|success") << true << false << false;
        QTest::newRow("key behind a letter")
            << "start" << QByteArray("x128|success") << false << false << false;
        QTest::newRow("key behind a digit")
            << "start" << QByteArray("1128|success") << false << false << false;
        // "fail" is one word of letters too, so the cut is made behind it, and the start wait sees
        // its own success although the configuration failed.
        QTest::newRow("key behind a failed reply")
            << "start" << QByteArray("128_config|fail128|success") << true << true << false;
        QTest::newRow("stop reply behind a failed start reply")
            << "stop" << QByteArray("128|fail129|success") << true << true << false;
        QTest::newRow("stop reply behind a failed start reply in capitals")
            << "stop" << QByteArray("128|FAIL129|success") << true << true << false;
        // The colon and blank after "fail" make the outcome more than one word, so no cut is made.
        // The whole text is a reply to 128 and the stop wait stays open.
        QTest::newRow("key behind a failure with its reason")
            << "stop" << QByteArray("128|fail: 129|success") << false << false << false;
        // Whether or not the text is cut behind "successful", the configuration's outcome is
        // something other than success, so the wait ends with false.
        QTest::newRow("key behind more than success")
            << "config" << QByteArray("128_config|successful128|success") << true << false << false;
        // A text with a death notice is a death notice, whatever else it holds.
        QTest::newRow("reply then death")
            << "start" << QByteArray("128|successWintun die") << false << false << true;
        QTest::newRow("death then reply")
            << "start" << QByteArray("Velonet die128|success") << false << false << true;
        QTest::newRow("core death")
            << "config" << QByteArray("xx Velonet die") << false << false << true;
        QTest::newRow("unknown text") << "config" << QByteArray("hello") << false << false << false;
    }

    void replyParsing() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, chunk);
        QFETCH(bool, answered);
        QFETCH(bool, outcome);
        QFETCH(bool, died);
        // A service that takes every control code and answers nothing on its socket, so the
        // replies come from the test alone.
        coretest::StandInService silent("SilentQuendral", m_dir.filePath("silent"), 0,
                                        "128_config,128,129,130,136");
        QVERIFY(silent.started());
        bool coreDied = false;
        auto client = makeClient("SilentQuendral", silent.port(), [&] { coreDied = true; });
        // Bounds the rows in which no reply matches; each of them waits this long before its
        // outcome is known.
        client->setReplyTimeout(std::chrono::milliseconds(300));
        coretest::await(client->connectServiceSocket());
        QVERIFY(client->isSocketReady());

        // Calling the coroutine already runs it up to its first suspension, so the wait is
        // registered before the chunk is handed over below.
        QCoro::Task<bool> wait = operation == "config"  ? client->sendCoreConfig("{}")
                                 : operation == "start" ? client->startVeloNet()
                                 : operation == "stop"  ? client->stopVeloNet()
                                                        : client->startMonitor();
        // A task finished by now would have failed while sending, and the row would say nothing
        // about the parsing.
        QVERIFY(!wait.isReady());
        client->handleServiceReply(chunk);
        // Lets resumptions queued on the event loop run before the task is examined.
        QCoreApplication::processEvents();
        // Has to come before the await, which would sit out the time-out and leave every task
        // ready, answered or not.
        QCOMPARE(wait.isReady(), answered);
        QCOMPARE(coretest::await(std::move(wait)), outcome);
        QCOMPARE(coreDied, died);
    }

    void fullStartAndStop() {
        coretest::StandInService service("PlimoXQuendral", m_dir.filePath("xdg_data_home/PlimoX"));
        QVERIFY(service.started());
        auto client = makeClient("PlimoXQuendral", service.port());
        coretest::await(client->connectServiceSocket());
        QVERIFY(client->isSocketReady());
        // The client may see the connection before the service has noted it. Waiting here makes
        // sure the note is in the transcript when the registry write is observed.
        QTRY_VERIFY(service.transcript().contains("client connected from 127.0.0.1"));

        // The facilities own the registry from the next line on; the raw pointer is kept to reach
        // its observations. It remains installed for the tests that follow.
        auto *registry = new ObservedRegistry;
        platformFacilities().registry.reset(registry);
        registry->serviceTranscript = [&service] { return service.transcript(); };
        coretest::await(savePreference("isUseProxy", true));
        coretest::await(savePreference("enable_route", true));
        // startCore raises NoCoreConfigError when the provider has nothing to give.
        m_lastConfig = coretest::coreConfig();
        QVERIFY(coretest::await(
            client->startCore(QString::fromStdString(coretest::coreConfig().dump()))));
        QCOMPARE(m_states, QList<int>{2});

        // The system proxy was pointed at the core's HTTP port before the message went out.
        QVERIFY(registry->transcriptAtProxyWrite);
        // Together with the next check this places the proxy write after the connection and before
        // the start message.
        QVERIFY(registry->transcriptAtProxyWrite->contains("client connected"));
        QVERIFY(!registry->transcriptAtProxyWrite->contains("start message"));
        // The function refers to the local service, while the registry outlives this test.
        registry->serviceTranscript = {};
        quint32 enable = 0;
        QCOMPARE(readProxyServer(&enable), QStringLiteral("127.0.0.1:7890"));
        QCOMPARE(enable, 1u);
        QFile script(coreDirectory() + "/setIp.bat");
        QVERIFY(script.open(QIODevice::ReadOnly));
        const QByteArray scriptText = script.readAll();
        QVERIFY(scriptText.contains("set \"IPv4Address=10.66.66.1\"\n"));
        QVERIFY(scriptText.contains("metric=250\n"));
        const QByteArray log = service.transcript();
        // The message carries the SOCKS port 7891, whereas the system proxy above uses 7890. The
        // dash stands for the IPv6 address, which is left empty because the configuration has ipv6
        // off.
        QVERIFY(log.contains("start message accepted: process PlimoX, interface eth0, proxy on on "
                             "7891, tunnel 10.66.66.1 / -, adapter PlimoXQuendral, nrpt yes"));
        QVERIFY(log.indexOf("control 128") < log.indexOf("control 136"));

        QVERIFY(coretest::await(client->stopVeloNet()));
        // Stopping switches the proxy off through ProxyEnable and leaves the server text in place.
        QCOMPARE(readProxyServer(&enable), QStringLiteral("127.0.0.1:7890"));
        QCOMPARE(enable, 0u);
        // Polled, since the service may note this code after stopVeloNet has already returned.
        QTRY_VERIFY(service.transcript().contains("control 137"));
        QVERIFY(service.transcript().indexOf("control 129") <
                service.transcript().indexOf("control 137"));
    }

    void repliesWrittenTogetherStartTheCore() {
        // This service starts the core with the accepted configuration and answers the
        // configuration and the start in one write.
        qputenv("PLIMOX_QUENDRAL_EAGER_START", "1");
        coretest::StandInService service("PlimoXQuendral", m_dir.filePath("eager"));
        // The service process took the variable over when it started. It is removed here so that
        // services started by later tests behave normally.
        qunsetenv("PLIMOX_QUENDRAL_EAGER_START");
        QVERIFY(service.started());
        auto client = makeClient("PlimoXQuendral", service.port());
        // If the second reply of the pair were lost, the start would fail after this time and the
        // check on startCore would show it.
        client->setReplyTimeout(std::chrono::seconds(5));
        coretest::await(client->connectServiceSocket());
        QVERIFY(client->isSocketReady());
        m_lastConfig = coretest::coreConfig();

        QVERIFY(coretest::await(
            client->startCore(QString::fromStdString(coretest::coreConfig().dump()))));
        QCOMPARE(m_states, QList<int>{2});
        // Proves that both replies really left in one write, without which the test would pass on
        // the ordinary path.
        QVERIFY(service.transcript().contains("sent 128_config|success128|success"));
        QVERIFY(service.transcript().contains("control 136"));
    }

    void startWithoutDefaultInterfaceStops() {
        coretest::StandInService service("PlimoXQuendral", m_dir.filePath("no-interface"));
        auto client = makeClient("PlimoXQuendral", service.port());
        coretest::await(client->connectServiceSocket());
        m_lastConfig = coretest::coreConfig();
        // A list with nothing but the loopback entry yields no default interface.
        qputenv("LOKARA_STUB_LIST", "lo_127.0.0.1_00:00:00:00:00:00");
        const bool started = coretest::await(
            client->startCore(QString::fromStdString(coretest::coreConfig().dump())));
        // Restored before the first check, because a failing QVERIFY leaves the function at once
        // and later tests would inherit the loopback list.
        qputenv("LOKARA_STUB_LIST", interfaceList.toUtf8());
        QVERIFY(!started);
        QCOMPARE(m_states, QList<int>{0});
        // Nothing was sent; the stop sequence ran.
        QTRY_VERIFY(service.transcript().contains("control 137"));
        // The stop sequence sends 137 after 129, so once 137 has been seen the transcript is
        // complete enough for both checks.
        QVERIFY(!service.transcript().contains("start message"));
        QVERIFY(service.transcript().contains("control 129"));
    }

    // Unlike a missing interface, a missing configuration ends in an exception and not in false,
    // and no state is reported on the way.
    void startWithoutGeneratedConfigurationRaises() {
        auto client = makeClient("PlimoXQuendral", 1);
        // Earlier tests leave a configuration behind.
        m_lastConfig.reset();
        QVERIFY(coretest::throws<NoCoreConfigError>(client->startCore(QStringLiteral("{}"))));
        QVERIFY(m_states.isEmpty());
    }

    void deathNoticesReachTheCallback() {
        coretest::StandInService service("PlimoXQuendral", m_dir.filePath("xdg_data_home/PlimoX"));
        int deaths = 0;
        auto client = makeClient("PlimoXQuendral", service.port(), [&] { ++deaths; });
        coretest::await(client->connectServiceSocket());
        QVERIFY(client->isSocketReady());
        QVERIFY(service.control(200));
        QTRY_COMPARE(deaths, 1);
        QVERIFY(service.control(201));
        QTRY_COMPARE(deaths, 2);
    }

    void foreignListenerGetsNothing() {
        // Removes refusals logged by earlier tests, so the counts below start from zero.
        QFile::remove(logPath());
        // Something else listens on the port while the service runs elsewhere.
        coretest::StandInService service("PlimoXQuendral", m_dir.filePath("xdg_data_home/PlimoX"));
        QTcpServer impostor;
        QVERIFY(impostor.listen(QHostAddress::LocalHost, 0));
        // Entries are kept after their sockets are gone, so the size is the number of connection
        // attempts so far.
        QList<QPointer<QTcpSocket>> accepted;
        QByteArray received;
        connect(&impostor, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = impostor.nextPendingConnection()) {
                accepted << socket;
                connect(socket, &QTcpSocket::readyRead, this,
                        [&received, socket] { received += socket->readAll(); });
            }
        });
        auto client = makeClient("PlimoXQuendral", impostor.serverPort());
        coretest::await(client->connectServiceSocket());
        QVERIFY(!client->isSocketReady());
        // Sending is tried although the socket is not ready; `received` must stay empty all the
        // same.
        client->_sendMsgOnSocket("128|", "{\"key\":\"secret\"}");

        // It tries again after its pause, without spinning.
        QElapsedTimer elapsed;
        elapsed.start();
        // The first connection came from the call above, so a second one is a retry the client
        // made by itself.
        QTRY_VERIFY(accepted.size() >= 2);
        QVERIFY(elapsed.elapsed() >= 400);
        QTest::qWait(300);
        // Another 300 ms leave room for one more attempt at most if the pause holds.
        QVERIFY(accepted.size() <= 3);
        QVERIFY(received.isEmpty());

        // The refusal is logged when it begins, not at every attempt; after the port was free
        // for a while, the next refusal is a new one.
        const QString refusal = QStringLiteral("service socket refused");
        QTRY_VERIFY_WITH_TIMEOUT(accepted.size() >= 4, 5000);
        QCOMPARE(logLinesContaining(refusal), 1);
        // Read before closing, because a closed server no longer has a port.
        const quint16 port = impostor.serverPort();
        impostor.close();
        // At least one attempt in this time finds nothing listening.
        QTest::qWait(1200);
        QCOMPARE(logLinesContaining(refusal), 1);
        QVERIFY(impostor.listen(QHostAddress::LocalHost, port));
        const qsizetype before = accepted.size();
        // Two further attempts ensure that the first of them has been dealt with, its log line
        // included. The count of 2 then means one line for each period of refusal.
        QTRY_VERIFY_WITH_TIMEOUT(accepted.size() >= before + 2, 5000);
        QCOMPARE(logLinesContaining(refusal), 2);
        QVERIFY(received.isEmpty());
    }

    void socketReconnectsAfterTheServiceReturns() {
        auto service = std::make_unique<coretest::StandInService>(
            "PlimoXQuendral", m_dir.filePath("xdg_data_home/PlimoX"));
        QVERIFY(service->started());
        // The service comes back on the port it had, the one the client knows.
        const quint16 port = service->port();
        auto client = makeClient("PlimoXQuendral", port);
        coretest::await(client->connectServiceSocket());
        QVERIFY(client->isSocketReady());
        // The destructor removes the service from the manager, and the client has to notice the
        // lost connection on its own.
        service.reset();
        QTRY_VERIFY(!client->isSocketReady());
        service = std::make_unique<coretest::StandInService>(
            "PlimoXQuendral", m_dir.filePath("xdg_data_home/PlimoX"), port);
        QVERIFY(service->started());
        // connectServiceSocket is not called again; the client's own retries must find the
        // service, and the longer limit leaves time for their pauses.
        QTRY_VERIFY_WITH_TIMEOUT(client->isSocketReady(), 5000);
    }

    void waitsAreBounded() {
        // No socket: nothing can answer the start message, so the start fails at once and says
        // why, long before a reply time-out.
        auto client = makeClient("NoService", 1);
        // Far above the limits checked below, so a call that waited for a reply would be noticed.
        client->setReplyTimeout(std::chrono::seconds(30));
        const QString noSocket =
            QStringLiteral("Failed to send VeloNet config: the service socket is not connected");
        // Other tests write to the same log, so the check is on the increase and not on the total.
        const int before = logLinesContaining(noSocket);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!coretest::await(client->sendCoreConfig("{}")));
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(logLinesContaining(noSocket), before + 1);
        // A code the manager cannot send fails the wait at once too.
        elapsed.restart();
        QVERIFY(!coretest::await(client->startVeloNet()));
        QVERIFY(!coretest::await(client->stopVeloNet()));
        // Covers both calls together, still well below a single reply time-out of 30 seconds.
        QVERIFY(elapsed.elapsed() < 10000);
    }
};

// Supplies a main function with a QCoreApplication, whose event loop the sockets and awaited tasks
// depend on, and needs no display.
QTEST_GUILESS_MAIN(TestCoreServiceClient)
#include "tst_coreserviceclient.moc"
