// The walks' own networks. A walk passes while something else on the machine holds the service's
// fixed port, as a running demo or a second suite does; its link is an Ethernet card; and where a
// walk may not make a namespace it shares the machine's network as walks did before. This test's
// own private namespace stands for the machine, so the port it takes is nobody else's.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include "platform/connectivity.h"

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <filesystem>

namespace {

constexpr quint16 servicePort = 23333;

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}

// The probe's lines "key value" by key.
QMap<QString, QString> probeLines(const QByteArray &output) {
    QMap<QString, QString> lines;
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        for (const char *key : {"network events", "network", "namespace", "default route",
                                "service port", "interfaces"}) {
            const QString prefix = QString::fromLatin1(key) + QLatin1Char(' ');
            if (text.startsWith(prefix)) {
                lines.insert(QString::fromLatin1(key), text.mid(prefix.size()));
                break;
            }
        }
    }
    return lines;
}

} // namespace

class TestWalkNetworkEndToEnd : public QObject {
    Q_OBJECT

public:
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        if (!e2e::enterPrivateNetwork().isPrivate)
            QSKIP(qPrintable(QStringLiteral("this machine makes no private network namespace (%1): "
                                            "the walks share its network as before")
                                 .arg(QString::fromStdString(e2e::enterPrivateNetwork().reason))));
        // What a demo's service, or a walk of another suite, holds on the machine.
        QVERIFY2(m_takenPort.listen(QHostAddress::LocalHost, servicePort),
                 qPrintable(m_takenPort.errorString()));
    }

    void aWalkPassesWhileTheServicePortIsTaken() {
        if (const QString missing = e2e::missingTool(); !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        // A whole walk: the program starts, installs the service, and the service listens on the
        // port, all in the walk's own namespace.
        const ProgramRun walk = runProgram(QStringLiteral(PLIMOX_NAMESPACED_WALK), {}, 150000);
        QVERIFY2(walk.finished, walk.output.constData());
        QVERIFY2(walk.exitCode == 0, walk.output.constData());
        QVERIFY2(walk.output.contains("walk network: a private network namespace"),
                 walk.output.constData());
    }

    void aWalksNetworkIsItsOwn() {
        const ProgramRun probe = runProgram(QStringLiteral(PLIMOX_WALK_NETWORK_PROBE),
                                            {QStringLiteral("--watch")}, 30000);
        QVERIFY2(probe.finished && probe.exitCode == 0, probe.output.constData());
        const QMap<QString, QString> seen = probeLines(probe.output);
        QCOMPARE(seen.value(QStringLiteral("network")), QStringLiteral("private"));
        // The network is settled when the walk begins: the browser of the sign-in drops a load
        // that is under way when a link or an address comes, goes or changes.
        QCOMPARE(seen.value(QStringLiteral("network events")), QStringLiteral("0"));
        QVERIFY(seen.value(QStringLiteral("namespace")) != ownNamespace());
        QCOMPARE(seen.value(QStringLiteral("default route")), QStringLiteral("yes"));
        QCOMPARE(seen.value(QStringLiteral("service port")), QStringLiteral("free"));
        // /sys shows the walk's own interfaces, as its programs read them there.
        QCOMPARE(seen.value(QStringLiteral("interfaces")), QStringLiteral("lo,pxa,pxb"));
    }

    void aWalksLinkIsAnEthernetCardWhoseStateIsTheKernels() {
        // The program's connectivity facility reads the links from sysfs, and a walk's machine is
        // on a network as a desktop is: its link is an Ethernet card there.
        QCOMPARE(QString::fromStdString(e2e::enterPrivateNetwork().cardReason), QString());
        const auto monitor = platform::createConnectivityMonitor();
        QVERIFY(monitor->current().contains(platform::ConnectivityKind::ethernet));
        // The card's state is the kernel's: without its peer it has no carrier and is not up.
        QCOMPARE(runProgram(QStringLiteral("ip"), ipLink("down"), 10000).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!monitor->current().contains(platform::ConnectivityKind::ethernet),
                                 5000);
        QCOMPARE(runProgram(QStringLiteral("ip"), ipLink("up"), 10000).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(monitor->current().contains(platform::ConnectivityKind::ethernet),
                                 5000);
    }

    void withoutTheRightToMakeNamespacesAWalkSharesTheNetwork() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        // Without CAP_SYS_ADMIN no namespace can be made, as for a user without privilege.
        const ProgramRun probe = runProgram(QStringLiteral("setpriv"),
                                            {QStringLiteral("--bounding-set=-sys_admin"),
                                             QStringLiteral(PLIMOX_WALK_NETWORK_PROBE)},
                                            30000);
        QVERIFY2(probe.finished && probe.exitCode == 0, probe.output.constData());
        const QMap<QString, QString> seen = probeLines(probe.output);
        QCOMPARE(seen.value(QStringLiteral("network")), QStringLiteral("shared"));
        QVERIFY2(probe.output.contains("walk network: the machine's (no private network namespace"),
                 probe.output.constData());
        QCOMPARE(seen.value(QStringLiteral("namespace")), ownNamespace());
        QCOMPARE(seen.value(QStringLiteral("service port")), QStringLiteral("taken"));
    }

private:
    // Sets the card's peer `state` ("up" or "down").
    static QStringList ipLink(const char *state) {
        return {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("pxb"),
                QString::fromLatin1(state)};
    }

    static QString ownNamespace() {
        std::error_code error;
        return QString::fromStdString(
            std::filesystem::read_symlink("/proc/self/ns/net", error).string());
    }

    QTcpServer m_takenPort;
};

QTEST_GUILESS_MAIN(TestWalkNetworkEndToEnd)
#include "tst_walknetwork_e2e.moc"
