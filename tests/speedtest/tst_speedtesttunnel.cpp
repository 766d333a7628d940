// The URL test's tunnel through the real service stand-in: the test brings the core up for the
// accelerated download and takes it down again, and a start the service refuses still ends the
// test, with nothing accelerated. (The target page refuses loopback addresses, so the walk
// through the program runs a location test; this one drives the URL test's controller.)
#include "tests/api/backendfixture.h"
#include "tests/core/coretestenv.h"
#include "tests/speedtest/speedtesttimers.h"

#include "app/connection/connectiontimers.h"
#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/install.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using app::pages::speedtest::AccelerationSpeedTestController;
using nlohmann::ordered_json;

namespace {

// The core's local HTTP port, which proxy mode names as the system proxy.
quint16 &coreHttpPort() {
    // Handed out by reference so that the proxy-mode test can point it at its own listener and set
    // it back to 7890 afterwards.
    static quint16 port = 7890;
    return port;
}

// What the configuration generation answers for the exit location: the core's document.
ordered_json coreConfig() {
    // Built anew on each call, so a port changed through coreHttpPort() shows up in the next
    // document. The generator and the last-configuration provider both answer from here and
    // therefore agree.
    ordered_json config;
    config["interface_name"] = "";
    config["port"] = coreHttpPort();
    config["socks_port"] = 7891;
    config["tunnel_ipv4_address"] = "10.66.66.1/24";
    config["ipv6"] = false;
    config["tunnel_ipv6_address"] = "fd00::1/64";
    return config;
}

// The location passed in is ignored: whichever one the test names, the core gets the same
// document.
QCoro::Task<QString> generateForLocation(ordered_json) {
    co_return QString::fromStdString(coreConfig().dump());
}

// Matches by prefix, so a line may carry more text after the wanted words. Gives -1 when nothing
// matches at or after `from`.
qsizetype indexOf(const QStringList &lines, const QString &wanted, qsizetype from = 0) {
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(wanted))
            return i;
    }
    return -1;
}

// The core as proxy mode has it, a local HTTP proxy: CONNECT to a port of this machine, then the
// bytes both ways. It notes the target of each tunnel it opened.
class LocalConnectProxy : public QObject {
public:
    LocalConnectProxy() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    // Port 0 lets the system pick a free port, so port() is meaningful only after this has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QStringList &targets() const { return m_targets; }

private:
    // The state of one client connection, shared by the handlers below. `head` gathers the request
    // until its blank line; once `upstream` is set, bytes are passed on unread. The QPointers turn
    // null when their socket is destroyed.
    struct Tunnel {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray head;
    };

    void accept() {
        // One newConnection signal may stand for several waiting clients, so the queue is emptied
        // each time.
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            auto tunnel = std::make_shared<Tunnel>();
            tunnel->client = client;
            // The handlers hold the shared pointer, which keeps the Tunnel alive for as long as
            // the client socket has its connections.
            connect(client, &QTcpSocket::readyRead, this, [this, tunnel] { fromClient(tunnel); });
            connect(client, &QTcpSocket::disconnected, client, [tunnel] {
                if (tunnel->upstream)
                    tunnel->upstream->disconnectFromHost();
                // Deleted later because this runs inside the socket's own signal. The upstream
                // socket is its child and goes with it.
                tunnel->client->deleteLater();
            });
        }
    }

    void fromClient(const std::shared_ptr<Tunnel> &tunnel) {
        QTcpSocket *client = tunnel->client;
        // Set as soon as a CONNECT has been accepted, so from then on nothing is parsed as HTTP.
        if (tunnel->upstream) {
            tunnel->upstream->write(client->readAll());
            return;
        }
        tunnel->head += client->readAll();
        // The request may arrive in pieces. Until the blank line is there the handler returns and
        // waits for more, up to 16384 bytes, beyond which the client is dropped.
        const qsizetype end = tunnel->head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (tunnel->head.size() > 16 * 1024)
                client->abort();
            return;
        }
        const QList<QByteArray> request =
            tunnel->head.left(tunnel->head.indexOf("\r\n")).split(' ');
        const QByteArray target = request.value(1);
        const qsizetype colon = target.lastIndexOf(':');
        // The host is compared as text, so even "localhost" is refused. A refused request is not
        // noted in m_targets.
        if (request.value(0) != "CONNECT" || target.left(colon) != "127.0.0.1") {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // Noted when the request is accepted, before the upstream connection is known to succeed.
        m_targets.append(QString::fromLatin1(target));
        // Skips the four bytes of the blank line. Whatever the client sent after its head already
        // belongs to the tunnel and is forwarded once upstream is connected.
        const QByteArray early = tunnel->head.mid(end + 4);
        auto *upstream = new QTcpSocket(client);
        tunnel->upstream = upstream;
        // The 200 waits for the upstream connection, because the client takes it as leave to start
        // sending through the tunnel. With the client as context, the handler cannot run after the
        // client is gone.
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty())
                upstream->write(early);
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client,
                [client] { client->disconnectFromHost(); });
        // A failed connect gets no HTTP answer; the client sees its connection drop.
        connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->abort(); });
        upstream->connectToHost(QHostAddress::LocalHost, target.mid(colon + 1).toUShort());
    }

    QTcpServer m_server;
    QStringList m_targets;
};

} // namespace

// The speed-test server lives for the whole run, while each test starts its own service, so its
// event list holds that test's controls only.
class TestSpeedTestTunnel : public QObject {
    Q_OBJECT

    std::unique_ptr<vendorsim::SpeedTestServer> m_speed;
    std::unique_ptr<coretest::StandInService> m_service;

    // A fresh service program, with `failing` replies answered "fail", and the client on it.
    void startService(const QByteArray &failing) {
        // The previous service goes before its successor is created, so the two never run side by
        // side.
        m_service.reset();
        // Set only around the construction below and removed straight after, so a service started
        // by a later test does not inherit the failure.
        if (!failing.isEmpty())
            qputenv("PLIMOX_QUENDRAL_FAIL", failing);
        m_service = std::make_unique<coretest::StandInService>(
            QStringLiteral("PlimoXQuendral"),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/PlimoX"));
        qunsetenv("PLIMOX_QUENDRAL_FAIL");
        QVERIFY(m_service->started());
        app::CoreServiceClient &client = app::CoreServiceClient::instance();
        // The client is a singleton that outlives each service, so it must be given the new port
        // before it connects again.
        client.setServicePort(m_service->port());
        QCoro::waitFor(client.connectServiceSocket());
        QTRY_VERIFY(client.isSocketReady());
    }

    AccelerationSpeedTestController *openUrlTest() {
        ordered_json argument = ordered_json::object();
        argument["type"] = "url";
        // The seeded point is passed whole, as the location object of the route argument.
        for (const ordered_json &point : BackendFixture::instance().server().dropOffPoints()) {
            if (point.value("QNodeCode", std::string()) == "de-fra-1")
                argument["location"] = point;
        }
        // 10485760 is 10 * 1024 * 1024, exactly 10 MiB. A smaller file would bring up the size
        // notice instead of a full test.
        argument["url"] = m_speed->url(QStringLiteral("/files/10485760")).toString().toStdString();
        app::Navigator::instance().open(QStringLiteral("/speedTestAccelerateResult"),
                                        QString::fromStdString(argument.dump()));
        return app::ControllerRegistry::instance().find<AccelerationSpeedTestController>();
    }

private Q_SLOTS:
    void initTestCase() {
        app::replacePlatformFacilities(app::PlatformFacilities::createSystem());
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        // Passes the core's state on to the session state, which the tests below listen to and
        // wait on.
        app::setConnectionStateReporter([](int state) {
            app::SessionState::instance().connectionState() = app::ConnectionState(state);
        });
        app::setLastCoreConfigProvider([] { return std::optional<ordered_json>(coreConfig()); });
        app::setLocationConfigGenerator(&generateForLocation);
        app::replaceCorePlatform(std::make_unique<app::WindowsCorePlatform>());
        app::CoreServiceClient::instance().configure(
            QStringLiteral("PlimoXQuendral"), QStringLiteral("PlimoX"),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/PlimoX/Core"), {});

        const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
        vendorsim::SpeedTestServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        m_speed = std::make_unique<vendorsim::SpeedTestServer>(options);
        QVERIFY2(m_speed->listen(), qPrintable(m_speed->errorString()));
        // Taken as megabits per second, the file's 83.9 megabits last about one second.
        m_speed->setDownloadRate(80);

        app::connection::replaceTimerSource(speedtesttest::ScaledTimers::tenfold());
        // The main route has to exist before start() names it, and the cleanups pop back to it.
        app::RouteEntry first;
        first.name = QStringLiteral("/main");
        app::Navigator::instance().addRoute(first);
        app::pages::speedtest::install();
        app::Navigator::instance().start(QStringLiteral("/main"));
    }

    void cleanupTestCase() {
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        // Objects released with deleteLater() are destroyed here, while the service is still there
        // for them to talk to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_service.reset();
    }

    void init() {
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
        // The tests compare exact request counts, so downloads of an earlier test must not be
        // carried over.
        m_speed->clearJournal();
    }

    void cleanup() { app::Navigator::instance().popUntilRoute(app::isMainRoute); }

    // The core comes up after the public download, the accelerated download runs through it,
    // and the core stops before the test finishes.
    void theTunnelRunsForTheAcceleratedDownloadOnly() {
        startService({});
        // The downloads asked for by the time each state came.
        QList<QPair<int, int>> downloadsAtState;
        // Subscribed after the service is up and before the page opens, so the list records just
        // the changes this test causes.
        const auto subscription = app::SessionState::instance().connectionState().listen(
            [this, &downloadsAtState](const app::ConnectionState &state) {
                downloadsAtState.append(
                    {state.state(), m_speed->requestCount(QStringLiteral("/files/10485760"))});
            });
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        // Connected with one request made means the public download had been asked for before the
        // core came up; disconnected with two means the accelerated one was asked for in between.
        // An additional state change would make the lists differ too.
        const QList<QPair<int, int>> expected{{app::ConnectionState::connected, 1},
                                              {app::ConnectionState::disconnected, 2}};
        QCOMPARE(downloadsAtState, expected);
        const QStringList lines = m_service->events();
        const qsizetype start = indexOf(lines, QStringLiteral("control 128"));
        // Searched from after the start, so a stop logged earlier does not count.
        const qsizetype stop = indexOf(lines, QStringLiteral("control 129"), start + 1);
        QVERIFY2(start >= 0 && stop > start, qPrintable(lines.join(u'\n')));
        QCOMPARE(m_speed->requestCount(QStringLiteral("/files/10485760")), 2);
        QVERIFY(test->publicSpeed() != QLatin1String("0.0"));
        QVERIFY(test->acceleratedSpeed() != QLatin1String("0.0"));
        QCOMPARE(app::SessionState::instance().connectionState().value().state(),
                 app::ConnectionState::disconnected);
    }

    // In proxy mode the core is the local proxy that the system proxy names: the download
    // through the tunnel goes through it, the plain one before it does not.
    void inProxyModeTheAcceleratedDownloadGoesThroughTheCore() {
        LocalConnectProxy core;
        QVERIFY(core.listen());
        // Must be set before the test opens, as the core's document takes the port when it is
        // generated.
        coreHttpPort() = core.port();
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("isUseProxy"), true)));
        startService({});
        // A marker that no real target equals: if the connected state never came, the comparison
        // with an empty list below would fail instead of passing by default.
        QStringList tunnelsWhenConnected{QStringLiteral("<never connected>")};
        const auto subscription = app::SessionState::instance().connectionState().listen(
            [&](const app::ConnectionState &state) {
                if (state.state() == app::ConnectionState::connected)
                    tunnelsWhenConnected = core.targets();
            });
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        // The preference and the port are put back before the comparisons, because a failing one
        // leaves the test at once and later tests would inherit proxy mode.
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("isUseProxy"), false)));
        coreHttpPort() = 7890;

        QCOMPARE(m_speed->requestCount(QStringLiteral("/files/10485760")), 2);
        QCOMPARE(tunnelsWhenConnected, QStringList());
        const QString speedHost = QStringLiteral("127.0.0.1:") + QString::number(m_speed->port());
        // Exactly one tunnel, to the speed-test server: a second CONNECT or another host would
        // fail here.
        QCOMPARE(core.targets(), QStringList{speedHost});
        QVERIFY(test->acceleratedSpeed() != QLatin1String("0.0"));
    }

    // Leaving while the core is up stops it.
    void leavingMidTunnelStopsTheCore() {
        startService({});
        auto *test = openUrlTest();
        QVERIFY(test);
        // The connected state is the cue to leave, before the test has finished by itself.
        QTRY_COMPARE_WITH_TIMEOUT(app::SessionState::instance().connectionState().value().state(),
                                  app::ConnectionState::connected, 30000);
        app::Navigator::instance().goBack();
        QTRY_VERIFY_WITH_TIMEOUT(indexOf(m_service->events(), QStringLiteral("control 129")) >= 0,
                                 10000);
        QTRY_COMPARE(app::SessionState::instance().connectionState().value().state(),
                     app::ConnectionState::disconnected);
    }

    // A start the service refuses: nothing accelerated, and the test still finishes.
    void aRefusedStartStillFinishes() {
        startService("128");
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        // Shows that the start did reach the service and was refused there, not that it was never
        // sent.
        QVERIFY(indexOf(m_service->events(), QStringLiteral("control 128")) >= 0);
        QCOMPARE(test->acceleratedSpeed(), QStringLiteral("0.0"));
        // Only the public download was made; after the refusal no second one was tried.
        QCOMPARE(m_speed->requestCount(QStringLiteral("/files/10485760")), 1);
    }
};

int main(int argc, char **argv) {
    // Comes before the application and the test object, since the tests later read XDG_DATA_HOME
    // from the environment.
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSpeedTestTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedtesttunnel.moc"
