#include "platform/servicemanager.h"

#include "platform/knownfolders.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <optional>

#include <cerrno>
#include <sys/types.h>

namespace platform {

namespace {

struct ServiceRecord {
    QString name;
    QString binaryPath;
    qint64 pid = 0;
    QString controlSocket;
};

std::optional<ServiceRecord> readRecord(const QString &name) {
    QFile file(QDir(knownFolderPath(KnownFolder::ServiceManagerState)).filePath(name + ".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const auto json = nlohmann::ordered_json::parse(text.constData(),
                                                    text.constData() + text.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    ServiceRecord record;
    record.name = QString::fromStdString(json.value("name", std::string()));
    record.binaryPath = QString::fromStdString(json.value("binaryPath", std::string()));
    record.pid = json.value("pid", qint64(0));
    record.controlSocket = QString::fromStdString(json.value("controlSocket", std::string()));
    return record;
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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

class PosixServiceManager final : public ServiceManager {
public:
    ScHandle openSCManager(std::uint32_t) override {
        // The stand-in manager is reachable whenever its state folder can be used.
        if (!QDir(knownFolderPath(KnownFolder::ServiceManagerState)).exists())
            return 0;
        return addHandle({});
    }

    ScHandle openService(ScHandle manager, const QString &name, std::uint32_t) override {
        if (!m_handles.contains(manager) || !m_handles[manager].isEmpty())
            return 0;
        if (!readRecord(name))
            return 0;
        return addHandle(name);
    }

    bool queryServiceStatusEx(ScHandle service, ServiceStatusProcess *status) override {
        const auto it = m_handles.find(service);
        if (it == m_handles.end() || it->second.isEmpty() || status == nullptr)
            return false;
        const auto record = readRecord(it->second);
        if (!record)
            return false;
        ServiceStatusProcess result;
        result.serviceType = 0x10; // own process
        const bool running = processAlive(record->pid) && socketAccepts(record->controlSocket);
        result.currentState = running ? ServiceState::Running : ServiceState::Stopped;
        result.processId = running ? static_cast<std::uint32_t>(record->pid) : 0;
        result.controlsAccepted = running ? 0x1 : 0;
        *status = result;
        return true;
    }

    void closeServiceHandle(ScHandle handle) override { m_handles.erase(handle); }

private:
    ScHandle addHandle(const QString &serviceName) {
        const ScHandle handle = m_nextHandle++;
        m_handles[handle] = serviceName;
        return handle;
    }

    // Handle -> service name; the manager's own handles carry an empty name.
    std::map<ScHandle, QString> m_handles;
    ScHandle m_nextHandle = 1;
};

} // namespace

std::unique_ptr<ServiceManager> createServiceManager() {
    return std::make_unique<PosixServiceManager>();
}

} // namespace platform
