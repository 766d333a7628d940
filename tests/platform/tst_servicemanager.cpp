/*
 * Drives the service manager against real processes: the stub program is registered, started,
 * controlled, killed and deleted, and each step is checked in the manager's answers and in the
 * record file on disk. The record holds the pid, so it has to follow the process, with 0 standing
 * for a stopped service. Failures are read in two steps, first the returned false or 0 and then
 * lastError(), before any other call is made on that manager. Most tests share one manager and one
 * manager handle, made once at the start, and use a service name of their own. The full-disk test
 * makes its own manager on another state folder.
 */
#include "platform/platformlog.h"
#include "platform/servicemanager.h"
#include "platform/storedfile.h"

#include "tests/fakes/filecontents.h"
#include "tests/fakes/filemode.h"
#include "tests/fakes/fulldisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>

using namespace platform;

namespace {

// A file that cannot be opened gives a null value, and the last argument makes bad JSON give a
// discarded value instead of an exception.
nlohmann::ordered_json readJson(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    return nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr,
                                         false);
}

// The live processes that run as the service `name`, found by the variable the manager gives them.
QList<qint64> processesOfService(const QString &name) {
    const QByteArray marker = "PLIMOX_SERVICE_NAME=" + name.toUtf8();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // The entries of environ are separated by null bytes. Comparing whole entries keeps a
        // service whose name merely begins with `name` from matching.
        if (!isPid || !fakes::readFile("/proc/" + entry + "/environ").split('\0').contains(marker))
            continue;
        const QByteArray stat = fakes::readFile("/proc/" + entry + "/stat");
        // The state letter follows the program name, which stands in brackets and may itself hold
        // spaces and brackets, so the last bracket counts. In "42 (a) b) S 1" it is at index 8 and
        // the state at index 10.
        const qsizetype end = stat.lastIndexOf(')');
        // Z marks a process that has ended but has not been reaped by its parent; it no longer
        // runs.
        if (end >= 0 && end + 2 < stat.size() && stat[end + 2] != 'Z')
            pids << pid;
    }
    return pids;
}

} // namespace

class TestServiceManager : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceManager> m_manager;
    // Opened in initTestCase() and closed in cleanupTestCase(); the tests only borrow it.
    ScHandle m_scm = 0;

    // Follows from the XDG_STATE_HOME set in initTestCase(), so it holds for m_manager and not for
    // the manager of the full-disk test.
    QString recordPath(const QString &name) const {
        return m_dir.filePath(QStringLiteral("state/PlimoX/services/") + name + ".json");
    }

    ScHandle create(const QString &name, const QString &binary) {
        return m_manager->createService(m_scm, name, name + " display",
                                        ServiceAccess::ServiceAllAccess, binary);
    }

    // Returns 0 when the query fails and then leaves *pid untouched.
    std::uint32_t stateOf(ScHandle service, std::uint32_t *pid = nullptr) {
        ServiceStatusProcess status;
        if (!m_manager->queryServiceStatusEx(service, &status))
            return 0;
        if (pid)
            *pid = status.processId;
        return status.currentState;
    }

private Q_SLOTS:
    // The variables are set before the manager is made, so its records and sockets land in the
    // temporary folder. STUB_NAME_FILE is meant for the stub, which reads it from the environment
    // it is started with.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("run")).toUtf8());
        qputenv("STUB_NAME_FILE", m_dir.filePath(QStringLiteral("name.txt")).toUtf8());
        m_manager = createServiceManager();
        m_scm = m_manager->openSCManager(ServiceAccess::ScManagerAllAccess);
        QVERIFY(m_scm != 0);
    }

    void cleanupTestCase() { m_manager->closeServiceHandle(m_scm); }

    void createWritesTheRecordOnce() {
        const ScHandle service = create(QStringLiteral("RecordService"), QStringLiteral(STUB_PATH));
        QVERIFY(service != 0);
        const auto record = readJson(recordPath(QStringLiteral("RecordService")));
        QStringList keys;
        // ordered_json keeps the order of the file, so the comparison covers the order of the keys
        // as well as their names.
        for (const auto &item : record.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"name", "displayName", "binaryPath", "pid", "controlSocket"}));
        QCOMPARE(record["pid"].get<int>(), 0);
        QCOMPARE(QString::fromStdString(record["controlSocket"].get<std::string>()),
                 m_dir.filePath(QStringLiteral("run/PlimoX/services/RecordService.sock")));
        QCOMPARE(stateOf(service), ServiceState::Stopped);
        m_manager->closeServiceHandle(service);

        // The first handle is already closed, so it is the stored record that keeps the name
        // taken.
        QCOMPARE(create(QStringLiteral("RecordService"), QStringLiteral(STUB_PATH)), ScHandle(0));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceExists);
        // The name becomes part of a file path; this one would place the record outside the
        // services folder.
        QCOMPARE(create(QStringLiteral("../escape"), QStringLiteral(STUB_PATH)), ScHandle(0));
        QCOMPARE(m_manager->lastError(), ServiceError::InvalidParameter);
    }

    // Takes one service through its whole life with a single handle. The order matters: the
    // control codes need a running stub, and the refusal with ServiceNotActive needs one that has
    // stopped.
    void serviceLivesThroughStartControlStopAndDelete() {
        const QString name = QStringLiteral("LifeService");
        const ScHandle service = create(name, QStringLiteral(STUB_PATH));
        QVERIFY(service != 0);
        QVERIFY(m_manager->startService(service));

        std::uint32_t pid = 0;
        // Compared without waiting: when startService() returns true, the service already counts
        // as running and its pid is in the record.
        QCOMPARE(stateOf(service, &pid), ServiceState::Running);
        QVERIFY(pid != 0);
        QCOMPARE(readJson(recordPath(name))["pid"].get<std::uint32_t>(), pid);
        QFile nameFile(m_dir.filePath(QStringLiteral("name.txt")));
        QVERIFY(nameFile.open(QIODevice::ReadOnly));
        // The stub writes this file before it listens on its socket. The content proves that the
        // manager passed the service name in the environment.
        QCOMPARE(nameFile.readAll(), name.toUtf8());
        // The state folder and the service's output are the user's alone.
        QCOMPARE(fakes::unixMode(m_dir.filePath(QStringLiteral("state/PlimoX"))), 0700);
        QCOMPARE(fakes::unixMode(
                     m_dir.filePath(QStringLiteral("state/PlimoX/services/") + name + ".log")),
                 0600);
        QCOMPARE(fakes::unixMode(recordPath(name)), 0600);

        QVERIFY(!m_manager->startService(service));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceAlreadyRunning);

        ServiceStatus status;
        // The stub has no special case for 128 and answers "ok", which leaves the service running.
        QVERIFY(m_manager->controlService(service, 128, &status));
        QCOMPARE(status.currentState, ServiceState::Running);
        // The stub answers "error 1061", and the manager hands that number on as its own last
        // error.
        QVERIFY(!m_manager->controlService(service, 129, &status));
        QCOMPARE(m_manager->lastError(), std::uint32_t(1061));
        // An answer that is neither form is reported like a request that got no proper reply.
        QVERIFY(!m_manager->controlService(service, 130, &status));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceRequestTimeout);
        // The stub would answer "ok" to 5, so this refusal comes from the manager itself.
        QVERIFY(!m_manager->controlService(service, 5, &status));
        QCOMPARE(m_manager->lastError(), ServiceError::InvalidParameter);

        // The stub acknowledges and then quits. The state is compared without waiting, so the call
        // may return only once the service counts as stopped.
        QVERIFY(m_manager->controlService(service, ServiceControl::Stop, &status));
        QCOMPARE(status.currentState, ServiceState::Stopped);
        QCOMPARE(stateOf(service), ServiceState::Stopped);
        // Back to 0, so the record no longer points to a process id that the system may give to
        // another program.
        QCOMPARE(readJson(recordPath(name))["pid"].get<int>(), 0);
        QVERIFY(!m_manager->controlService(service, 128, &status));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceNotActive);

        // The same handle starts the service again after a stop. It is then deleted without being
        // stopped first, and the record must be gone while the handle is still open.
        QVERIFY(m_manager->startService(service));
        QVERIFY(m_manager->deleteService(service));
        QVERIFY(!QFile::exists(recordPath(name)));
        m_manager->closeServiceHandle(service);
        QCOMPARE(m_manager->openService(m_scm, name, ServiceAccess::ServiceQueryStatus),
                 ScHandle(0));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceDoesNotExist);
    }

    // SIGKILL gives the stub no chance to report its end, so the manager has to find out by itself
    // that the recorded process is gone.
    void killedServiceCountsAsStopped() {
        const ScHandle service = create(QStringLiteral("KilledService"), QStringLiteral(STUB_PATH));
        QVERIFY(m_manager->startService(service));
        std::uint32_t pid = 0;
        QCOMPARE(stateOf(service, &pid), ServiceState::Running);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // The process ends some time after kill() returns, hence the repeated query.
        QTRY_COMPARE(stateOf(service), ServiceState::Stopped);
        QVERIFY(m_manager->deleteService(service));
        m_manager->closeServiceHandle(service);
    }

    void startFailures_data() {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<bool>("exitAtOnce");
        QTest::addColumn<std::uint32_t>("error");
        QTest::newRow("missing binary")
            << m_dir.filePath(QStringLiteral("nothing")) << false << ServiceError::FileNotFound;
        // With the variable set, the stub returns 3 before it opens its control socket, so the
        // binary starts but never becomes a service.
        QTest::newRow("exits at once")
            << QStringLiteral(STUB_PATH) << true << ServiceError::ServiceNoThread;
    }

    void startFailures() {
        QFETCH(QString, binary);
        QFETCH(bool, exitAtOnce);
        QFETCH(std::uint32_t, error);
        if (exitAtOnce)
            qputenv("STUB_EXIT_AT_ONCE", "1");
        const ScHandle service = create(QStringLiteral("FailingService"), binary);
        QVERIFY(service != 0);
        QVERIFY(!m_manager->startService(service));
        // Removed before the comparisons below, so that a failing one does not leave later stubs
        // exiting at once.
        qunsetenv("STUB_EXIT_AT_ONCE");
        QCOMPARE(m_manager->lastError(), error);
        QCOMPARE(stateOf(service), ServiceState::Stopped);
        // Both rows use the same name; without this the second create would fail with
        // ServiceExists.
        QVERIFY(m_manager->deleteService(service));
        m_manager->closeServiceHandle(service);
    }

    void aRecordTheDiskCannotTakeFailsItsCall() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        // Takes effect for the manager made below, which therefore keeps its records on the small
        // disk while m_manager is not used here.
        qputenv("XDG_STATE_HOME", QFile::encodeName(root));
        const QString services = root + QStringLiteral("/PlimoX/services");
        auto manager = createServiceManager();
        const ScHandle scm = manager->openSCManager(ServiceAccess::ScManagerAllAccess);
        QVERIFY(scm != 0);
        // Recorded while there is room, started when there is none.
        const QString name = QStringLiteral("UnrecordedService");
        const ScHandle service = manager->createService(
            scm, name, name, ServiceAccess::ServiceAllAccess, QStringLiteral(STUB_PATH));
        QVERIFY(service != 0);
        // The record of the stopped service, compared again after the failed start.
        const QByteArray record = fakes::readFile(services + '/' + name + ".json");
        fakes::fillDisk(root);

        // Each record is far below the 16 KiB a buffered write would hold back until commit.
        QCOMPARE(manager->createService(scm, QStringLiteral("FullDiskService"), name,
                                        ServiceAccess::ServiceAllAccess, QStringLiteral(STUB_PATH)),
                 ScHandle(0));
        QCOMPARE(manager->lastError(), ServiceError::AccessDenied);
        // The refused create leaves nothing that could be opened under that name.
        QCOMPARE(manager->openService(scm, QStringLiteral("FullDiskService"), 0), ScHandle(0));
        QCOMPARE(manager->lastError(), ServiceError::ServiceDoesNotExist);

        // A service whose pid cannot be recorded does not stay behind unseen.
        QVERIFY(!manager->startService(service));
        QCOMPARE(manager->lastError(), ServiceError::AccessDenied);
        QCOMPARE(fakes::readFile(services + '/' + name + ".json"), record);
        // The stub may have been started before the write of its pid failed, and a process takes a
        // moment to disappear, so the list is asked for until it is empty.
        QTRY_COMPARE(processesOfService(name), QList<qint64>());
        ServiceStatusProcess status;
        QVERIFY(manager->queryServiceStatusEx(service, &status));
        QCOMPARE(status.currentState, ServiceState::Stopped);
        // The record and the output log may stay; a temporary file of a failed write may not.
        QCOMPARE(fakes::namesBesideFiller(services), (QStringList{name + ".json", name + ".log"}));
        manager->closeServiceHandle(service);
        manager->closeServiceHandle(scm);
    }

    void anUnreadableRecordIsKeptAsideSoTheServiceCanBeCreatedAgain_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nested 10000 deep")
            << "{\"name\":" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}"
            << "the text nests deeper than a stored document may";
        // A file of no bytes is not valid JSON, so it is treated as damaged and not as a record
        // without values.
        QTest::newRow("empty, as a full disk left it") << QByteArray() << "the text is not JSON";
        QTest::newRow("a list") << QByteArray("[]") << "it holds no object";
        // Well-formed JSON and an object, so it fails only when the pid is read as a number. The
        // reason is then the JSON library's own message.
        QTest::newRow("a pid that is a text")
            << QByteArray(R"({"name":"DamagedService","pid":"12"})")
            << "[json.exception.type_error.302] type must be number, but is string";
    }

    void anUnreadableRecordIsKeptAsideSoTheServiceCanBeCreatedAgain() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString name = QStringLiteral("DamagedService");
        // Rows share the name, and leftover copies would change the number expected below.
        for (const QString &copy : platform::damagedCopies(recordPath(name)))
            QVERIFY(QFile::remove(copy));
        // The copy of an earlier damage stays beside the newest.
        fakes::writeFile(recordPath(name) + ".damaged", "an earlier damage");
        fakes::writeFile(recordPath(name), content);
        QStringList lines;
        setLogWriter([&lines](const QString &line) { lines << line; });

        // To the caller a damaged record looks like a missing service. Setting it aside is what
        // leaves the name free for the create that follows.
        QCOMPARE(m_manager->openService(m_scm, name, ServiceAccess::ServiceQueryStatus),
                 ScHandle(0));
        QCOMPARE(m_manager->lastError(), ServiceError::ServiceDoesNotExist);
        const ScHandle service = create(name, QStringLiteral(STUB_PATH));
        setLogWriter({});

        QVERIFY(service != 0);
        QCOMPARE(stateOf(service), ServiceState::Stopped);
        QCOMPARE(fakes::readFile(recordPath(name) + ".damaged"), "an earlier damage");
        QCOMPARE(fakes::readFile(recordPath(name) + ".damaged.2"), content);
        // One line for both the open and the create: the file is moved once, and the second call
        // finds nothing left to report.
        QCOMPARE(lines, QStringList{QStringLiteral("damaged file kept as %1.damaged.2: service "
                                                   "record: %2")
                                        .arg(recordPath(name), reason)});
        // Removes the new record, so the service is gone before the next row writes its own
        // content there.
        QVERIFY(m_manager->deleteService(service));
        m_manager->closeServiceHandle(service);
    }

    void handlesOfTheWrongKindAreRefused() {
        // m_scm is a valid handle, but of the manager and not of a service, so the kind is checked
        // as well as the number.
        QVERIFY(!m_manager->startService(m_scm));
        QCOMPARE(m_manager->lastError(), ServiceError::InvalidHandle);
        QCOMPARE(m_manager->openService(12345, QStringLiteral("RecordService"), 0), ScHandle(0));
        QCOMPARE(m_manager->lastError(), ServiceError::InvalidHandle);
    }
};

QTEST_GUILESS_MAIN(TestServiceManager)
#include "tst_servicemanager.moc"
