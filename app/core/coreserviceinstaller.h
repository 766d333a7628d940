#pragma once

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace app {

class CoreServiceClient;

// The maker's service-creation library, opened by full path from the resources folder (never
// through the library search path) on the first creation of a service.
class TolvexLibrary {
public:
    explicit TolvexLibrary(QString resourcesDirectory);

    // Registers the service with the service name as its first and second argument. Throws
    // std::runtime_error when the library cannot be loaded.
    bool installService(const QString &name, const QString &executablePath);

private:
    QString m_path;
    std::unique_ptr<QLibrary> m_library;
    using CreateService = std::uint8_t (*)(const char16_t *, const char16_t *, const char16_t *);
    CreateService m_createService = nullptr;
};

// Service operations through the service manager; each opens and closes its own handles.
bool isServiceRunning(const QString &name);
bool serviceExists(const QString &name);
bool startServiceByName(const QString &name);
bool stopServiceByName(const QString &name);
bool deleteServiceByName(const QString &name);

// Throws std::runtime_error "GetTokenInformation failed." when the token cannot be queried.
bool isProcessElevated();

// "a.b.c.d" from the file's version resource; throws std::runtime_error naming the failed step.
QString fileVersionText(const QString &path);
bool serviceNeedsUpdate(const QString &installedPath, const QString &sourcePath);

// Throws FileError when the copy cannot be made.
bool copyFileIfMissing(const QString &sourceName, const QString &destinationName,
                       const QString &sourceDirectory, const QString &destinationDirectory);
bool replaceCoreFile(const QString &name, const QString &sourceDirectory,
                     const QString &destinationDirectory);

// Puts the service program, its libraries and the core files in place, installs or updates the
// service and starts it.
class CoreServiceInstaller {
public:
    static constexpr int removalCode = 131;
    static inline const QString sourceServiceExecutableName = QStringLiteral("Quendral.exe");
    static const QStringList coreFileNames;
    static const QStringList dotNetLibraryNames;

    // How the process ends after handing itself to its elevated copy.
    using ProcessExit = std::function<void(int exitCode)>;

    // `resourcesDirectory` empty means the resources folder beside the running program.
    explicit CoreServiceInstaller(CoreServiceClient &client, QString resourcesDirectory = {},
                                  ProcessExit exitProcess = {});
    ~CoreServiceInstaller();

    static CoreServiceInstaller &instance();

    [[nodiscard]] const QString &serviceName() const { return m_serviceName; }
    [[nodiscard]] const QString &rootDirectory() const { return m_rootDirectory; }
    [[nodiscard]] const QString &resourcesDirectory() const { return m_resourcesDirectory; }
    [[nodiscard]] QString coreDirectory() const;
    [[nodiscard]] QString installedServiceExecutable() const;
    [[nodiscard]] QString sourceServiceExecutable() const;
    void setUpdatePause(std::chrono::milliseconds pause) { m_updatePause = pause; }

    void killTunProcesses();
    void copyServiceFiles();
    void copyCoreFiles();
    // False, after logging why, when VeloNetShare.bin could not be written; an earlier file then
    // stays as it was.
    bool writeShareFile();
    // Never returns: starts the elevated copy and ends this process with exit code 0.
    void relaunchElevatedAndExit();
    void removeService();

    QCoro::Task<> installerSetup();
    QCoro::Task<> updateServiceIfNeeded();
    // Whether the service was started. Throws when a missing service could not be created.
    bool ensureServiceRunning();

private:
    bool installService();

    CoreServiceClient &m_client;
    QString m_serviceName;
    QString m_rootDirectory;
    QString m_resourcesDirectory;
    ProcessExit m_exitProcess;
    std::chrono::milliseconds m_updatePause{1000};
    std::unique_ptr<TolvexLibrary> m_tolvex;
};

// Thrown by relaunchElevatedAndExit when the process-exit action returned: the set-up must not go
// on in a process that handed over to its elevated copy.
class ProcessHandedOver : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills in the client, installs and starts the service, then connects the socket.
QCoro::Task<> setupCoreService(CoreServiceClient &client, CoreServiceInstaller &installer,
                               std::function<void()> onCoreDied);

// Checks every second that the service runs; at the first check where it does not, it stops
// for good, logs, reports connection state 0, shows the "theProgramIsAbnormal" notice (whose
// confirm destroys the main window) and emits serviceStopped, once.
class ServiceWatchdog : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{1000};

    explicit ServiceWatchdog(const CoreServiceClient &client, QObject *parent = nullptr);
    void start();
    [[nodiscard]] bool isActive() const { return m_timer.isActive(); }

Q_SIGNALS:
    void serviceStopped();

private:
    void check();

    const CoreServiceClient &m_client;
    QTimer m_timer;
};

// The process's watchdog, started by serviceWatchdog.
ServiceWatchdog &serviceWatchdogInstance();
void serviceWatchdog();

// The start-up step: set-up with every failure swallowed, then the watchdog in every case.
QCoro::Task<> windowsInit();

} // namespace app
