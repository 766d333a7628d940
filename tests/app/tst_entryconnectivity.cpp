// The application library as the program starts it, in a network of its own: its requests go out
// where a default route leads over a link that is up, and are refused with "No internet
// connection" where the system's connectivity service says disconnected and no route leads
// anywhere. A bare scan of the links, which is what answers until the entry installs the system's
// service, would send them in both.
#include "tests/e2e/walk.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

namespace {

// Set in the second run, which runs inside the network namespace the first one made.
constexpr const char *ownNetworkVariable = "PLIMOX_TEST_OWN_NETWORK";

const QString clientInitPath = QStringLiteral("/vantoClient/api/clientUser/initDataV2");
const QByteArray pushChannelLine = QStringLiteral(" INFO 连接websocket--").toUtf8();

// The loopback and one veth pair whose first end is up with an address; with `defaultRoute` the
// default route leads over it to its peer. Nothing in the namespace answers there: the program's
// peers are all on 127.0.0.1.
QString namespaceSetUp(bool defaultRoute) {
    QString script = QStringLiteral(
        "ip link set lo up && ip link add pxa type veth peer name pxb && "
        "ip addr add 10.231.0.1/24 dev pxa && ip link set pxa up && ip link set pxb up");
    if (defaultRoute)
        script += QStringLiteral(" && ip route add default via 10.231.0.2 dev pxa");
    return script;
}

} // namespace

class TestEntryConnectivity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsGoOutWhereADefaultRouteLeads_data() {
        QTest::addColumn<bool>("defaultRoute");
        QTest::newRow("a default route over an up link") << true;
        QTest::newRow("an up link without a default route") << false;
    }

    void requestsGoOutWhereADefaultRouteLeads() {
        QFETCH(bool, defaultRoute);
        if (qEnvironmentVariableIsSet(ownNetworkVariable)) {
            walkInThisNetwork(defaultRoute);
            return;
        }
        if (const QString missing =
                e2e::missingTool({QStringLiteral("unshare"), QStringLiteral("ip"),
                                  QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"),
                                  QStringLiteral("xdotool"), QStringLiteral("openssl")});
            !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ownNetworkVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The marker line tells a machine that cannot make the namespace from a failed test.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"),
                     namespaceSetUp(defaultRoute) +
                         QStringLiteral(" || exit 1; echo own-network-ready; exec \"$0\" \"$1\""),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("requestsGoOutWhereADefaultRouteLeads:") +
                         QString::fromLatin1(QTest::currentDataTag())});
        if (!child.waitForFinished(150000)) {
            child.kill();
            child.waitForFinished(5000);
        }
        const QByteArray output = child.readAll();
        if (!output.contains("own-network-ready"))
            QSKIP(qPrintable(QStringLiteral("no network namespace here: ") +
                             QString::fromLocal8Bit(output.left(400))));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
    }

private:
    void walkInThisNetwork(bool defaultRoute) {
        e2e::Walk walk;
        E2E_SET_UP_WALK(walk);
        // The service answers from this namespace's own routes, not from a network manager on the
        // machine's system bus, whose word is about the machine's network.
        walk.environment().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                                  QStringLiteral("unix:path=") +
                                      walk.homePath(QStringLiteral("no-system-bus")));
        struct TearDown {
            e2e::Walk &walk;
            ~TearDown() { walk.tearDown(); }
        } tearDown{walk};
        const QString startError = walk.startProgram();
        QVERIFY2(startError.isEmpty(), qPrintable(startError));
        // The stored session opens the home page signed in, which asks for the client's init data
        // and then, sent or refused, connects the push channel.
        QTRY_VERIFY_WITH_TIMEOUT(walk.log().contains(" INFO open home page"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(walk.log().contains(pushChannelLine), 30000);
        const int sent = walk.standIns().backend().requestsTo(clientInitPath);
        if (defaultRoute)
            QVERIFY2(sent > 0, "the client's init data was not asked for");
        else
            QCOMPARE(sent, 0);
    }
};

QTEST_GUILESS_MAIN(TestEntryConnectivity)

#include "tst_entryconnectivity.moc"
