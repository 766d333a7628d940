/*
 * Takes a background service through its whole life inside a temporary data folder: first install,
 * repeated start, failed copy, upgrade, relaunch without elevation and sudden death under a
 * watchdog. The slots run in the order of declaration and build on one another, since the service
 * left running by the first install is what later slots inspect, age, delete and kill. They share
 * one client, which carries the service's port from slot to slot, and one resources folder that
 * plays the shipped bundle. Results are judged by the installed files, the process id and the
 * service's own transcript.
 */
#include "app/core/coreserviceinstaller.h"

#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/devicequeries.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "coretestenv.h"

#include "engine/methodchannel.h"
#include "platform/knownfolders.h"
#include "tests/fakes/filecontents.h"
#include "tests/fakes/filemode.h"
#include "tests/fakes/fulldisk.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>

using namespace app;
using engine::ChannelSide;
using engine::Messenger;
using engine::MethodCall;

using fakes::readFile;
using fakes::writeFile;

namespace {

// Makes the elevation query succeed with the answer 0, so the installer meets an unelevated
// process and not a failed query.
class NotElevatedToken final : public platform::ProcessToken {
public:
    bool open() override { return true; }
    bool queryElevation(std::uint32_t *value, std::uint32_t *length) override {
        *value = 0;
        *length = 4;
        return true;
    }
    void close() override {}
};

// Notes each launch as one string and starts nothing. It reports success, so the caller carries on
// as if the relaunch had worked.
class RecordingShell final : public platform::Shell {
public:
    QStringList calls;
    // The requested buffer size becomes part of the path, so comparing the launched file also
    // checks that size: 260 gives "/opt/plimox/PlimoX:260".
    QString moduleFileName(int maxChars) override {
        return QStringLiteral("/opt/plimox/PlimoX:%1").arg(maxChars);
    }
    bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                      const QString &, int showCommand) override {
        // Empty parameters leave two bars side by side in the entry. The unnamed argument is not
        // recorded.
        calls << QStringLiteral("%1|%2|%3|%4").arg(verb, file, parameters).arg(showCommand);
        return true;
    }
};

// Rewrites the file version of a program's version record.
void setFileVersion(const QString &path, quint16 a, quint16 b, quint16 c, quint16 d) {
    // ReadWrite keeps the existing content, so the version can be patched in place without
    // touching the rest of the program.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // The length is given because the bytes contain zeros, and a plain C string would end at the
    // first of them.
    const QByteArray signature("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8);
    const qsizetype at = bytes.indexOf(signature);
    QVERIFY(at >= 0);
    const quint32 words[2] = {quint32(a) << 16 | b, quint32(c) << 16 | d};
    // Reading everything left the position at the end of the file; without this seek the words
    // would be appended instead of overwriting the eight bytes behind the signature.
    file.seek(at + 8);
    file.write(reinterpret_cast<const char *>(words), sizeof(words));
}

} // namespace

class TestCoreServiceInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_resources;
    // Replaced by a fresh client in failedStepStillConnectsTheRunningService, so installers are
    // made anew from the current one and not kept between slots.
    std::unique_ptr<CoreServiceClient> m_client;
    // Filled by the reporter set in initTestCase for the whole run; a slot that counts states has
    // to clear it first.
    QList<int> m_states;

    QString root() const { return m_dir.filePath("xdg_data_home/PlimoX"); }

    std::unique_ptr<CoreServiceInstaller>
    makeInstaller(CoreServiceInstaller::ProcessExit exit = {}) {
        auto installer =
            std::make_unique<CoreServiceInstaller>(*m_client, m_resources, std::move(exit));
        installer->setUpdatePause(std::chrono::milliseconds(50));
        return installer;
    }

    // Yields 0 when the status query fails, so callers check for a nonzero id before relying on
    // it. Comparing two results tells whether the same process still runs or another has taken its
    // place.
    std::uint32_t servicePid() {
        auto manager = platform::createServiceManager();
        const auto scm = manager->openSCManager(platform::ServiceAccess::ScManagerConnect);
        const auto service = manager->openService(scm, "PlimoXQuendral", 0);
        platform::ServiceStatusProcess status;
        const bool ok = manager->queryServiceStatusEx(service, &status);
        // Both handles are closed whether or not the query succeeded; the status was already
        // copied into a local.
        manager->closeServiceHandle(service);
        manager->closeServiceHandle(scm);
        return ok ? status.processId : 0;
    }

private Q_SLOTS:
    void initTestCase() {
        coretest::useFolders(m_dir);
        replacePlatformFacilities(PlatformFacilities::createSystem());
        // One adapter entry: name, gateway and hardware address, joined by underscores.
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");
        setConnectionStateReporter([this](int state) { m_states << state; });

        // The resources folder as the bundle ships it, with a few of the vendor's files.
        m_resources = m_dir.filePath("resources");
        QVERIFY(QDir().mkpath(m_resources));
        for (const char *name : {"Quendral.exe", "libTolvex.so"})
            QVERIFY(
                QFile::copy(coretest::resourcesDirectory() + '/' + name, m_resources + '/' + name));
        // Each placeholder contains its own name, so a later comparison shows both that the right
        // file arrived and that altered content was replaced.
        for (const char *name :
             {"velonet.dll", "wintun.dll", "Newtonsoft.Json.dll", "System.Memory.dll"})
            writeFile(m_resources + '/' + name, QByteArray("shipped ") + name);

        // Port 0 in the share file the installer writes: the service takes a port of the
        // system's and names it there, and the client goes on with that one.
        m_client = std::make_unique<CoreServiceClient>();
        m_client->setServicePort(0);
    }

    // The result is ignored, because the service may already be gone when a slot stopped halfway.
    void cleanupTestCase() { deleteServiceByName("PlimoXQuendral"); }

    // Leaves behind the running service and the connected client that the following slots start
    // from.
    void firstInstallRunsAndConnects() {
        auto installer = makeInstaller();
        coretest::await(setupCoreService(*m_client, *installer, [] {}));

        QCOMPARE(m_client->serviceName(), QStringLiteral("PlimoXQuendral"));
        QCOMPARE(m_client->coreDirectory(), root() + "/Core");
        QVERIFY(isServiceRunning("PlimoXQuendral"));
        // The file was written with port 0, so any other number here was put in by the service.
        // The client is given the same number, on which the later comparisons of the share file
        // rely.
        const quint16 port = coretest::sharedPort(root() + "/Core/VeloNetShare.bin");
        QVERIFY(port != 0);
        m_client->setServicePort(port);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->isSocketReady(), 5000);
        // The transcript comes from another process and may lag behind the connection, hence the
        // repeated reading.
        QTRY_VERIFY(readFile(root() + "/quendral-transcript.log").contains("client connected"));

        QCOMPARE(fileVersionText(root() + "/PlimoXQuendral.exe"), QStringLiteral("1.0.4.0"));
        QCOMPARE(readFile(root() + "/System.Memory.dll"), QByteArray("shipped System.Memory.dll"));
        QCOMPARE(readFile(root() + "/Core/velonet.dll"), QByteArray("shipped velonet.dll"));
        QCOMPARE(readFile(root() + "/Core/Newtonsoft.Json.dll"),
                 QByteArray("shipped Newtonsoft.Json.dll"));
        // The prepared resources folder has no QuendralProc.exe; the set-up succeeds all the same
        // and leaves none in Core.
        QVERIFY(!QFile::exists(root() + "/Core/QuendralProc.exe"));
        QCOMPARE(readFile(root() + "/Core/VeloNetShare.bin"),
                 QStringLiteral("{\"socketPort\":%1}").arg(m_client->servicePort()).toUtf8());
        // Only the owner may read or write the file.
        QCOMPARE(fakes::unixMode(root() + "/Core/VeloNetShare.bin"), 0600);
    }

    void aShareFileThatCannotBeWrittenStaysAsItWas() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        auto installer = makeInstaller();
        // The first write happens while there is room, so that a good file exists which the
        // failing second write could damage.
        QVERIFY(installer->writeShareFile());
        const QString share = installer->coreDirectory() + QStringLiteral("/VeloNetShare.bin");
        const QByteArray before = readFile(share);
        QVERIFY(before.startsWith("{\"socketPort\":"));
        fakes::fillDisk(root);

        QVERIFY(!installer->writeShareFile());
        QCOMPARE(readFile(share), before);
        // Nothing but the old share file may remain beside the filler, so a partly written
        // temporary file would be noticed too.
        QCOMPARE(fakes::namesBesideFiller(installer->coreDirectory()),
                 QStringList{"VeloNetShare.bin"});
    }

    void aServiceTheManagerCannotRecordFailsTheSetUp() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        qputenv("XDG_STATE_HOME", QFile::encodeName(root));
        const QString services =
            platform::knownFolderPath(platform::KnownFolder::ServiceManagerState);
        // The log lies in the ordinary temporary folder, not on the small disk, so the failure can
        // still be recorded once that disk is full.
        AppLogger::instance().attachSink(std::make_unique<LogFileSink>(
            m_dir.filePath("operation.log"), LogFileSink::defaultSizeLimit,
            [](const QString &failure) { qWarning("%s", qPrintable(failure)); }));
        fakes::fillDisk(root);

        // The record is far below the 16 KiB a buffered write would hold back until commit.
        QVERIFY(coretest::throws<std::runtime_error>(
            setupCoreService(*m_client, *makeInstaller(), [] {})));
        // A failed creation must leave neither a known service nor a partial record in the
        // manager's folder.
        QVERIFY(!serviceExists("PlimoXQuendral"));
        QCOMPARE(fakes::namesBesideFiller(services), QStringList());
        const QStringList lines = readLogLines(AppLogger::instance());
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().endsWith(
                     "service set-up failed: the service PlimoXQuendral could not be created"),
                 qPrintable(lines.last()));
    }

    // Separates what a start keeps from what it renews: the altered System.Memory.dll and the
    // process id stay, while velonet.dll and the share file in Core are written again.
    void secondStartHasNothingToDo() {
        const std::uint32_t pid = servicePid();
        QVERIFY(pid != 0);
        writeFile(root() + "/System.Memory.dll", "kept");
        writeFile(root() + "/Core/velonet.dll", "stale");
        writeFile(root() + "/Core/VeloNetShare.bin", "stale");
        // A tunnel process of an earlier run is ended before the core files are replaced.
        const QString tun = m_dir.filePath("tun4velonet-windows-amd64.exe");
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), tun));
        QProcess tunnel;
        tunnel.start(tun, {"30"});
        QVERIFY(tunnel.waitForStarted());

        // The temporary installer lives until the end of the full expression, and so through the
        // whole awaited task.
        coretest::await(makeInstaller()->installerSetup());

        // Left alone the process would sleep for 30 seconds, so an end within 2 means that the
        // set-up stopped it.
        QVERIFY(tunnel.waitForFinished(2000));
        QCOMPARE(servicePid(), pid);
        QCOMPARE(readFile(root() + "/System.Memory.dll"), QByteArray("kept"));
        QCOMPARE(readFile(root() + "/Core/velonet.dll"), QByteArray("shipped velonet.dll"));
        QCOMPARE(readFile(root() + "/Core/VeloNetShare.bin"),
                 QStringLiteral("{\"socketPort\":%1}").arg(m_client->servicePort()).toUtf8());
    }

    void failedStepStillConnectsTheRunningService() {
        QVERIFY(isServiceRunning("PlimoXQuendral"));
        // A fresh client, as in a new run of the program; the earlier one lets the service go.
        const quint16 port = m_client->servicePort();
        m_client = std::make_unique<CoreServiceClient>();
        m_client->setServicePort(port);
        // One of the service's libraries cannot be copied: a folder stands where the file would.
        const QString broken = m_resources + "/System.Numerics.Vectors.dll";
        QVERIFY(QDir().mkpath(broken));
        // An existing library is kept, as the second start shows, so the target must be absent for
        // the copy to be attempted at all.
        QFile::remove(root() + "/System.Numerics.Vectors.dll");

        // The outcome is stored and checked only after the blocking folder is removed; an early
        // return would leave it in the resources folder that later slots install from.
        const bool failed =
            coretest::throws<FileError>(setupCoreService(*m_client, *makeInstaller(), [] {}));
        QDir(broken).removeRecursively();

        QVERIFY(failed);
        // Checked without waiting: the connection must already stand when the task ends with its
        // error.
        QVERIFY(m_client->isSocketReady());
    }

    void newerVersionReplacesTheService() {
        // The installed service is an older build.
        QVERIFY(stopServiceByName("PlimoXQuendral"));
        setFileVersion(root() + "/PlimoXQuendral.exe", 1, 0, 3, 0);
        QVERIFY(startServiceByName("PlimoXQuendral"));
        const std::uint32_t oldPid = servicePid();
        QCOMPARE(fileVersionText(root() + "/PlimoXQuendral.exe"), QStringLiteral("1.0.3.0"));

        coretest::await(makeInstaller()->installerSetup());

        QCOMPARE(fileVersionText(root() + "/PlimoXQuendral.exe"), QStringLiteral("1.0.4.0"));
        QVERIFY(isServiceRunning("PlimoXQuendral"));
        QVERIFY(servicePid() != oldPid);
        // The old service was stopped before its file was replaced.
        QVERIFY(readFile(root() + "/quendral-transcript.log").count("service stopping") >= 2);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->isSocketReady(), 5000);
    }

    void missingServiceWithoutElevationRelaunches() {
        QVERIFY(deleteServiceByName("PlimoXQuendral"));
        auto token = std::make_unique<NotElevatedToken>();
        auto shell = std::make_unique<RecordingShell>();
        // The facilities take ownership of the shell, so this pointer is good only while they are
        // installed.
        RecordingShell *calls = shell.get();
        auto facilities = PlatformFacilities::createSystem();
        facilities->processToken = std::move(token);
        facilities->shell = std::move(shell);
        auto previous = replacePlatformFacilities(std::move(facilities));

        QList<int> exits;
        // Records the exit code in place of ending the test process.
        auto installer = makeInstaller([&exits](int code) { exits << code; });
        const bool handedOver = coretest::throws<ProcessHandedOver>(installer->installerSetup());
        // Copied before the former facilities return, since the recording shell goes away with the
        // ones they replace.
        const QStringList shellCalls = calls->calls;
        replacePlatformFacilities(std::move(previous));

        QVERIFY(handedOver);
        QCOMPARE(exits, QList<int>{0});
        QCOMPARE(shellCalls, QStringList{"runas|/opt/plimox/PlimoX:260||5"});
        QVERIFY(!serviceExists("PlimoXQuendral"));
    }

    void watchdogNoticesAStoppedServiceOnce() {
        m_states.clear();
        // Installs the service again, which the relaunch slot deleted, now with the system's
        // facilities back in place.
        coretest::await(makeInstaller()->installerSetup());
        QVERIFY(isServiceRunning("PlimoXQuendral"));
        QList<NoticeDialogRequest> notices;
        frameHooks().showNoticeDialog = [&notices](NoticeDialogRequest request) {
            notices << std::move(request);
        };
        // The window facility of the host, which ends the program when the window is destroyed.
        QStringList windowCalls;
        Messenger::instance().setHandler(ChannelSide::Host, QStringLiteral("window_manager"),
                                         [&windowCalls](MethodCall call) -> QCoro::Task<QVariant> {
                                             windowCalls << call.method;
                                             co_return QVariant();
                                         });
        ServiceWatchdog watchdog(*m_client);
        QSignalSpy stopped(&watchdog, &ServiceWatchdog::serviceStopped);
        watchdog.start();
        // A quiet stretch with a living service, to show that the watchdog raises no false report.
        QTest::qWait(1200);
        QCOMPARE(stopped.count(), 0);

        // SIGKILL cannot be caught, so the service gets no chance to announce its end and the
        // watchdog has to find out by itself.
        QCOMPARE(::kill(pid_t(servicePid()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 2000);
        QVERIFY(!watchdog.isActive());
        // The same stretch again after the report: the watchdog is inactive, so the count must
        // stay at 1.
        QTest::qWait(1200);
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(m_states, QList<int>{0});
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0].content, QStringLiteral("theProgramIsAbnormal"));
        QCOMPARE(notices[0].title, QStringLiteral("Notice"));
        // The window is left alone until the user confirms; only onConfirm leads to the "destroy"
        // call.
        QVERIFY(windowCalls.isEmpty());
        notices[0].onConfirm();
        QTRY_COMPARE(windowCalls, QStringList{QStringLiteral("destroy")});
        // Both handlers capture local lists by reference and must be removed before those go out
        // of scope.
        frameHooks().showNoticeDialog = {};
        Messenger::instance().setHandler(ChannelSide::Host, QStringLiteral("window_manager"), {});
    }

    // A file without a version record and a missing file end alike, in a std::runtime_error and
    // not in an empty text.
    void versionsThatCannotBeRead() {
        writeFile(m_dir.filePath("plain.exe"), "no version here");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, fileVersionText(m_dir.filePath("plain.exe")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 fileVersionText(m_dir.filePath("missing.exe")));
    }
};

QTEST_GUILESS_MAIN(TestCoreServiceInstaller)
#include "tst_coreserviceinstaller.moc"
