#include "platform/servicemanager.h"

#include "platform/knownfolders.h"
#include "platform/storedfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace platform {

namespace {

// Windows gives a starting service 30 s to report; a stand-in that is not listening by then has
// failed to start.
constexpr int startTimeoutMs = 30000;
constexpr int controlTimeoutMs = 5000;
constexpr int stopTimeoutMs = 5000;

struct ServiceRecord {
    QString name;
    QString displayName;
    QString binaryPath;
    qint64 pid = 0;
    QString controlSocket;
};

QString recordPath(const QString &name) {
    return QDir(knownFolderPath(KnownFolder::ServiceManagerState)).filePath(name + ".json");
}

bool isValidServiceName(const QString &name) {
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]{1,256}$"));
    return valid.match(name).hasMatch() && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// A record that cannot be read is kept aside: the service then counts as missing and can be
// created again, where the unreadable file in its place would refuse that for good.
std::optional<ServiceRecord> readRecord(const QString &name) {
    if (!isValidServiceName(name))
        return std::nullopt;
    const QString path = recordPath(name);
    const auto json = readStoredObject(path, QStringLiteral("service record"));
    if (!json)
        return std::nullopt;
    ServiceRecord record;
    try {
        record.name = QString::fromStdString(json->value("name", std::string()));
        record.displayName = QString::fromStdString(json->value("displayName", std::string()));
        record.binaryPath = QString::fromStdString(json->value("binaryPath", std::string()));
        record.pid = json->value("pid", qint64(0));
        record.controlSocket = QString::fromStdString(json->value("controlSocket", std::string()));
    } catch (const nlohmann::json::exception &error) {
        keepDamagedFile(path, QStringLiteral("service record: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    return record;
}

[[nodiscard]] bool writeRecord(const ServiceRecord &record) {
    nlohmann::ordered_json json;
    json["name"] = record.name.toStdString();
    json["displayName"] = record.displayName.toStdString();
    json["binaryPath"] = record.binaryPath.toStdString();
    json["pid"] = record.pid;
    json["controlSocket"] = record.controlSocket.toStdString();
    const std::string text = json.dump(2) + "\n";
    return writeFileAtomically(QByteArrayView(text.data(), qsizetype(text.size())),
                               recordPath(record.name));
}

// A service that exited but was not reaped yet (its parent is whoever adopted it) is gone.
bool isZombie(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && end + 2 < text.size() && text[end + 2] == 'Z';
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    return !isZombie(pid);
}

bool socketAccepts(const QString &path) {
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

bool isRunning(const ServiceRecord &record) {
    return processAlive(record.pid) && socketAccepts(record.controlSocket);
}

bool waitForExit(qint64 pid, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (processAlive(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Sends one control line and reads the one-line answer. Answers 0 for "ok", the service's error
// number for "error <n>", and ServiceRequestTimeout when no well-formed answer comes.
std::uint32_t sendControl(const QString &socketPath, std::uint32_t code) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(controlTimeoutMs))
        return ServiceError::ServiceNotActive;
    socket.write(QByteArray::number(code) + '\n');
    socket.flush();
    QByteArray answer;
    const QDeadlineTimer deadline(controlTimeoutMs);
    while (!answer.contains('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    socket.abort();
    const QByteArray line = answer.left(answer.indexOf('\n')).trimmed();
    if (line == "ok")
        return ServiceError::Success;
    if (line.startsWith("error ")) {
        bool ok = false;
        const uint number = line.mid(6).toUInt(&ok);
        if (ok && number != 0)
            return number;
    }
    return ServiceError::ServiceRequestTimeout;
}

class PosixServiceManager final : public ServiceManager {
public:
    ScHandle openSCManager(std::uint32_t) override {
        // The stand-in manager is reachable whenever its state folder can be used.
        if (!QDir(knownFolderPath(KnownFolder::ServiceManagerState)).exists())
            return fail(ServiceError::AccessDenied);
        return addHandle({});
    }

    ScHandle openService(ScHandle manager, const QString &name, std::uint32_t) override {
        if (!isManager(manager))
            return fail(ServiceError::InvalidHandle);
        if (!readRecord(name))
            return fail(ServiceError::ServiceDoesNotExist);
        return addHandle(name);
    }

    bool queryServiceStatusEx(ScHandle service, ServiceStatusProcess *status) override {
        if (status == nullptr)
            return fail(ServiceError::InvalidParameter);
        const auto record = recordOf(service);
        if (!record)
            return false;
        ServiceStatusProcess result;
        result.serviceType = 0x10; // own process
        const bool running = isRunning(*record);
        result.currentState = running ? ServiceState::Running : ServiceState::Stopped;
        result.processId = running ? static_cast<std::uint32_t>(record->pid) : 0;
        result.controlsAccepted = running ? 0x1 : 0;
        *status = result;
        return true;
    }

    void closeServiceHandle(ScHandle handle) override { m_handles.erase(handle); }

    ScHandle createService(ScHandle manager, const QString &name, const QString &displayName,
                           std::uint32_t, const QString &binaryPath) override {
        if (!isManager(manager))
            return fail(ServiceError::InvalidHandle);
        if (!isValidServiceName(name) || binaryPath.isEmpty())
            return fail(ServiceError::InvalidParameter);
        if (QFile::exists(recordPath(name)))
            return fail(ServiceError::ServiceExists);
        ServiceRecord record;
        record.name = name;
        record.displayName = displayName;
        record.binaryPath = binaryPath;
        record.controlSocket =
            QDir(knownFolderPath(KnownFolder::ServiceControl)).filePath(name + ".sock");
        if (!writeRecord(record))
            return fail(ServiceError::AccessDenied);
        return addHandle(name);
    }

    bool startService(ScHandle service) override {
        auto record = recordOf(service);
        if (!record)
            return false;
        if (isRunning(*record))
            return fail(ServiceError::ServiceAlreadyRunning);
        const QFileInfo binary(record->binaryPath);
        if (!binary.isFile() || !binary.isExecutable())
            return fail(ServiceError::FileNotFound);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLIMOX_SERVICE_NAME"), record->name);
        environment.insert(QStringLiteral("PLIMOX_SERVICE_CONTROL"), record->controlSocket);
        QProcess process;
        process.setProgram(binary.absoluteFilePath());
        process.setWorkingDirectory(binary.absolutePath());
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        // The service's own output is its event log.
        const QString logPath =
            QDir(knownFolderPath(KnownFolder::ServiceManagerState)).filePath(record->name + ".log");
        // Made before the service writes to it, so that it is the user's alone from the start.
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        log.close();
        process.setStandardOutputFile(logPath, QIODevice::Append);
        process.setStandardErrorFile(logPath, QIODevice::Append);
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            return fail(ServiceError::FileNotFound);
        record->pid = pid;
        if (!writeRecord(*record)) {
            // A service whose pid is not recorded would run unseen: every later start would spawn
            // another beside it.
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            waitForExit(pid, stopTimeoutMs);
            return fail(ServiceError::AccessDenied);
        }

        const QDeadlineTimer deadline(startTimeoutMs);
        while (!socketAccepts(record->controlSocket)) {
            if (!processAlive(pid)) {
                // Where the disk refuses this, the pid stays recorded, which is harmless: a pid
                // counts only while its process is alive and its socket accepts.
                record->pid = 0;
                (void)writeRecord(*record);
                return fail(ServiceError::ServiceNoThread);
            }
            if (deadline.hasExpired())
                return fail(ServiceError::ServiceRequestTimeout);
            QThread::msleep(20);
        }
        return true;
    }

    bool controlService(ScHandle service, std::uint32_t code, ServiceStatus *status) override {
        auto record = recordOf(service);
        if (!record)
            return false;
        if (code != ServiceControl::Stop &&
            (code < ServiceControl::UserDefinedFirst || code > ServiceControl::UserDefinedLast))
            return fail(ServiceError::InvalidParameter);
        if (!isRunning(*record))
            return fail(ServiceError::ServiceNotActive);
        const std::uint32_t error = sendControl(record->controlSocket, code);
        bool stopped = false;
        if (error == ServiceError::Success && code == ServiceControl::Stop) {
            stopped = waitForExit(record->pid, stopTimeoutMs);
            if (stopped) {
                // The service stopped whether or not the disk takes its record; a pid left in it
                // counts for nothing once its process is gone.
                record->pid = 0;
                (void)writeRecord(*record);
            }
        }
        if (status != nullptr) {
            ServiceStatus result;
            result.serviceType = 0x10;
            result.currentState = stopped                        ? ServiceState::Stopped
                                  : code == ServiceControl::Stop ? ServiceState::StopPending
                                                                 : ServiceState::Running;
            result.controlsAccepted = stopped ? 0 : 0x1;
            *status = result;
        }
        if (error != ServiceError::Success)
            return fail(error);
        return true;
    }

    bool deleteService(ScHandle service) override {
        const auto record = recordOf(service);
        if (!record)
            return false;
        // Windows removes a running service once it stops; the stand-in stops it first so that
        // no process is left without its record.
        if (isRunning(*record) &&
            sendControl(record->controlSocket, ServiceControl::Stop) == ServiceError::Success)
            waitForExit(record->pid, stopTimeoutMs);
        if (!QFile::remove(recordPath(record->name)))
            return fail(ServiceError::AccessDenied);
        m_lastError = ServiceError::Success;
        return true;
    }

    std::uint32_t lastError() const override { return m_lastError; }

private:
    ScHandle addHandle(const QString &serviceName) {
        const ScHandle handle = m_nextHandle++;
        m_handles[handle] = serviceName;
        m_lastError = ServiceError::Success;
        return handle;
    }

    bool isManager(ScHandle handle) const {
        const auto it = m_handles.find(handle);
        return it != m_handles.end() && it->second.isEmpty();
    }

    std::optional<ServiceRecord> recordOf(ScHandle service) {
        const auto it = m_handles.find(service);
        if (it == m_handles.end() || it->second.isEmpty()) {
            fail(ServiceError::InvalidHandle);
            return std::nullopt;
        }
        auto record = readRecord(it->second);
        if (!record)
            fail(ServiceError::ServiceDoesNotExist);
        return record;
    }

    // Records the error and answers the failure value of every call (0 and false alike).
    ScHandle fail(std::uint32_t error) {
        m_lastError = error;
        return 0;
    }

    // Handle -> service name; the manager's own handles carry an empty name.
    std::map<ScHandle, QString> m_handles;
    ScHandle m_nextHandle = 1;
    std::uint32_t m_lastError = ServiceError::Success;
};

} // namespace

std::unique_ptr<ServiceManager> createServiceManager() {
    return std::make_unique<PosixServiceManager>();
}

} // namespace platform
