/*
 * Installs a service program in a temporary directory, starts it through the service manager and
 * talks to it in two ways: start messages go over a TCP socket, control codes through the manager,
 * and the answers to both come back on the socket. One service and one connection serve all the
 * tests, which run in the order they are declared. Each reply has to be read before the next
 * request, and the test that stops the service has to stay last.
 */
#include "platform/servicemanager.h"
#include "startmessage.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace platform;

namespace {

// The rules key travels inside the start message, in its "key" field; the IV is not part of the
// message.
const QByteArray iv = "x3Kd8PlimoIv2w6T";
const QByteArray rulesKey = "0123456789abcdef";

// A start message in the order and with the types the service requires.
nlohmann::ordered_json startMessage(const QString &batPath, const QString &interfaceName = "eth0") {
    // The interface name goes in twice, once inside the encrypted configuration and once in the
    // open message, and the two have to agree. ordered_json keeps the order of insertion, so
    // moving an assignment changes the message that is sent.
    nlohmann::ordered_json config;
    config["interface_name"] = interfaceName.toStdString();
    config["port"] = 7890;
    const QByteArray plain = QByteArray::fromStdString(config.dump());
    nlohmann::ordered_json message;
    message["processName"] = "PlimoX";
    message["key"] = rulesKey.toStdString();
    message["isProxy"] = false;
    // The types differ on purpose: this port is a string, the one in the configuration a number,
    // and isProxy a real boolean.
    message["proxyPort"] = "7891";
    message["interfaceName"] = interfaceName.toStdString();
    message["configDir"] = "/tmp/Core";
    message["velonetConfig"] = quendral::encryptConfig(plain, rulesKey, iv).toStdString();
    message["tunnelIpv4Address"] = "10.66.66.1";
    message["tunnelIpv6Address"] = "";
    message["adapterName"] = "PlimoXQuendral";
    message["batPath"] = batPath.toStdString();
    return message;
}

// The number before the bar is the command. A start message is answered with "128_config|...",
// while control code 128 is answered with "128|...".
QByteArray framed(const nlohmann::ordered_json &message) {
    return "128|" + QByteArray::fromStdString(message.dump());
}

} // namespace

class TestQuendral : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ServiceManager> m_manager;
    ScHandle m_scm = 0;
    ScHandle m_service = 0;
    QString m_root;
    quint16 m_port = 0;
    QString m_batPath;
    std::unique_ptr<QTcpSocket> m_socket;

    // Waits up to five seconds if nothing has arrived and returns empty on a timeout. It takes all
    // the bytes at hand, so two replies that arrive together would come back as one.
    QByteArray nextReply() {
        if (!m_socket->bytesAvailable() && !m_socket->waitForReadyRead(5000))
            return {};
        return m_socket->readAll();
    }

    // Tells only whether the manager delivered the code; the service's own answer is read with
    // nextReply().
    bool control(std::uint32_t code) {
        ServiceStatus status;
        return m_manager->controlService(m_service, code, &status);
    }

    QByteArray transcript() const {
        QFile file(m_root + "/quendral-transcript.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void connectClient() {
        m_socket = std::make_unique<QTcpSocket>();
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(m_socket->waitForConnected(3000));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Set before the service manager is created, so that state and runtime files go to the
        // temporary directory and not to the user's own.
        qputenv("XDG_STATE_HOME", m_dir.filePath("state").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
        qputenv("PLIMOX_SETTINGS_DEFAULTS", QByteArray(SETTINGS_DEFAULTS));

        // Installed as the installer installs it: the program in the root, its share file in Core.
        m_root = m_dir.filePath("PlimoX");
        QVERIFY(QDir().mkpath(m_root + "/Core"));
        QVERIFY(QFile::copy(QStringLiteral(QUENDRAL_PATH), m_root + "/PlimoXQuendral.exe"));
        // Port 0: the service takes one of the system's and names it in the share file.
        QFile share(m_root + "/Core/VeloNetShare.bin");
        QVERIFY(share.open(QIODevice::WriteOnly));
        share.write("{\"socketPort\":0}");
        share.close();
        m_batPath = m_root + "/Core/setIp.bat";
        QFile bat(m_batPath);
        QVERIFY(bat.open(QIODevice::WriteOnly));
        bat.write("@echo off\nset \"adapterName=PlimoXQuendral\"\n");
        bat.close();

        m_manager = createServiceManager();
        m_scm = m_manager->openSCManager(ServiceAccess::ScManagerAllAccess);
        m_service = m_manager->createService(m_scm, "PlimoXQuendral", "PlimoXQuendral",
                                             ServiceAccess::ServiceAllAccess,
                                             m_root + "/PlimoXQuendral.exe");
        QVERIFY(m_service != 0);
        QVERIFY2(m_manager->startService(m_service),
                 qPrintable(QString::number(m_manager->lastError())));
        // The port is read as soon as startService() returns, so the service must have written it
        // by then. Reopening the file starts the reading from its beginning.
        QVERIFY(share.open(QIODevice::ReadOnly));
        const auto named = nlohmann::json::parse(share.readAll().toStdString(), nullptr, false);
        share.close();
        // Parsing without exceptions gives a discarded value for bad JSON, which is no object.
        // That is tested first because value() throws on anything else; a missing port counts as 0
        // and fails too.
        QVERIFY(named.is_object() && named.value("socketPort", 0u) != 0);
        m_port = quint16(named["socketPort"].get<unsigned>());
        connectClient();
    }

    void cleanupTestCase() {
        if (m_service) {
            // Deleting needs the open service handle, so it comes before closing; the manager's
            // own handle goes last.
            m_manager->deleteService(m_service);
            m_manager->closeServiceHandle(m_service);
        }
        m_manager->closeServiceHandle(m_scm);
    }

    void fullStartAndStop() {
        QVERIFY(m_socket->write(framed(startMessage(m_batPath))) > 0);
        QCOMPARE(nextReply(), QByteArray("128_config|success"));
        QVERIFY(control(128));
        QCOMPARE(nextReply(), QByteArray("128|success"));
        QVERIFY(control(136));
        QCOMPARE(nextReply(), QByteArray("136|success"));
        QVERIFY(control(130));
        QCOMPARE(nextReply(), QByteArray("130|success"));
        QVERIFY(control(129));
        QCOMPARE(nextReply(), QByteArray("129|success"));
        // No reply is read for 137 and 131. If either sent one, it would turn up in the next test,
        // which expects nothing but its own answer.
        QVERIFY(control(137));
        QVERIFY(control(131));
        // An unreadable transcript comes back empty and would pass the check for the key, so the
        // lines that must be present are checked first.
        const QByteArray log = transcript();
        QVERIFY(log.contains("client connected from 127.0.0.1:"));
        QVERIFY(log.contains("start message accepted"));
        QVERIFY(log.contains("adapter script accepted"));
        // The transcript never carries the rules key.
        QVERIFY(!log.contains(rulesKey));
    }

    void startMessageInChunksIsBuffered() {
        const QByteArray message = framed(startMessage(m_batPath));
        // Seven bytes at a time, the first piece is `128|{"p`, which ends inside a key. Flushing
        // and waiting make the pieces leave separately, and a single success must follow the last
        // one.
        for (qsizetype at = 0; at < message.size(); at += 7) {
            m_socket->write(message.mid(at, 7));
            m_socket->flush();
            QTest::qWait(1);
        }
        QCOMPARE(nextReply(), QByteArray("128_config|success"));
    }

    void refusedStartMessages_data() {
        QTest::addColumn<QByteArray>("body");
        auto swapped = startMessage(m_batPath);
        nlohmann::ordered_json reordered;
        // Putting "key" in first moves it ahead of "processName"; the content stays the same and
        // only the order is wrong.
        reordered["key"] = swapped["key"];
        for (const auto &item : swapped.items())
            if (item.key() != "key")
                reordered[item.key()] = item.value();
        QTest::newRow("keys out of order") << framed(reordered);
        auto wrongType = startMessage(m_batPath);
        wrongType["isProxy"] = "false";
        QTest::newRow("wrong type") << framed(wrongType);
        auto missing = startMessage(m_batPath);
        missing.erase("batPath");
        QTest::newRow("key missing") << framed(missing);
        auto extra = startMessage(m_batPath);
        extra["token"] = "t";
        QTest::newRow("unknown key") << framed(extra);
        auto wrongKey = startMessage(m_batPath);
        // Replaced after the configuration was encrypted, so the key in the message no longer
        // opens it.
        wrongKey["key"] = "fedcba9876543210";
        QTest::newRow("config encrypted with another key") << framed(wrongKey);
        auto otherInterface = startMessage(m_batPath);
        // Only the open field changes: the encrypted configuration still says "eth0".
        otherInterface["interfaceName"] = "wlan0";
        QTest::newRow("configuration for another interface") << framed(otherInterface);
        // The text is already broken at the x, where a colon must follow the key, so no further
        // bytes could complete it. A message that is merely unfinished is waited for instead.
        QTest::newRow("not JSON") << QByteArray("128|{\"processName\" x");
    }

    void refusedStartMessages() {
        QFETCH(QByteArray, body);
        // The connection is kept after a refusal: the next row, and nrptRuleIsAccepted after the
        // last one, use the same socket.
        m_socket->write(body);
        QCOMPARE(nextReply(), QByteArray("128_config|fail"));
    }

    void nrptRuleIsAccepted() {
        auto message = startMessage(m_batPath);
        // An optional key, added at the end of the message; an unknown one such as "token" in the
        // same place is refused.
        message["nrptRule"] = {{"fakeIpRange", "198.18.0.1/16"},
                               {"domainSuffix", {".corp.example"}}};
        m_socket->write(framed(message));
        QCOMPARE(nextReply(), QByteArray("128_config|success"));
    }

    void deathNotices() {
        QVERIFY(control(200));
        QCOMPARE(nextReply(), QByteArray("Velonet die"));
        QVERIFY(control(201));
        QCOMPARE(nextReply(), QByteArray("Wintun die"));
        // An unknown code is turned down by the manager call itself, so the error is read from the
        // manager and no reply is awaited.
        QVERIFY(!control(250));
        QCOMPARE(m_manager->lastError(), ServiceError::InvalidServiceControl);
    }

    void stopEndsTheService() {
        QVERIFY(control(ServiceControl::Stop));
        ServiceStatusProcess status;
        // Queried once without polling, so the service has to be stopped by the time the control
        // call returns.
        QVERIFY(m_manager->queryServiceStatusEx(m_service, &status));
        QCOMPARE(status.currentState, ServiceState::Stopped);
        // waitForDisconnected() returns false on a socket that is already unconnected, so the
        // state is looked at first.
        QVERIFY(m_socket->state() == QAbstractSocket::UnconnectedState ||
                m_socket->waitForDisconnected(3000));
    }
};

// The tests need an event loop for the socket but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestQuendral)
#include "tst_quendral.moc"
