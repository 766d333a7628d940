/*
 * Installs, updates and starts the Windows service that hosts the network core, then connects the
 * client to it and watches that it keeps running. windowsInit drives it all: setupCoreService
 * configures the client, awaits installerSetup and opens the socket, and the watchdog timer starts
 * last. The set-up copies files first, then replaces an outdated service executable, then creates
 * and starts the service if it is not running. Steps that change the service need an elevated
 * process; without elevation the program launches an elevated copy of itself and this one ends.
 * Service queries and changes share one helper that pairs the opening and closing of manager
 * handles.
 */
#include "app/core/coreserviceinstaller.h"

#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/devicequeries.h"
#include "app/core/platformfacilities.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "app/frame/mainwindow.h"
#include "platform/fileversion.h"
#include "platform/knownfolders.h"
#include "platform/sharedlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

#include <cstdlib>
#include <exception>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcInstaller, "plimox.core.installer")

QString outcomeText(bool outcome) {
    return outcome ? QStringLiteral("true") : QStringLiteral("false");
}

// Opens the manager and the service, runs `call` on the service handle and closes both; false
// when either open fails.
template <typename Call>
bool withService(const QString &name, std::uint32_t managerAccess, std::uint32_t serviceAccess,
                 Call call) {
    platform::ServiceManager &manager = *platformFacilities().serviceManager;
    const platform::ScHandle scm = manager.openSCManager(managerAccess);
    if (scm == 0)
        return false;
    const platform::ScHandle service = manager.openService(scm, name, serviceAccess);
    if (service == 0) {
        // The manager handle is already open at this point, so this early return has to close it
        // itself.
        manager.closeServiceHandle(scm);
        return false;
    }
    const bool result = call(manager, service);
    manager.closeServiceHandle(service);
    manager.closeServiceHandle(scm);
    return result;
}

// Does nothing when no dialog hook is installed; the caller's log line and state report do not
// depend on it.
void showServiceStoppedNotice() {
    const auto &show = frameHooks().showNoticeDialog;
    if (!show)
        return;
    NoticeDialogRequest request;
    request.content = translateKey(QStringLiteral("theProgramIsAbnormal"));
    // Without the service nothing can connect: confirming ends the program.
    request.onConfirm = destroyMainWindow;
    show(std::move(request));
}

} // namespace

TolvexLibrary::TolvexLibrary(QString resourcesDirectory)
    : m_path(QDir(resourcesDirectory)
                 .filePath(platform::sharedLibraryFileName(QStringLiteral("libTolvex")))) {}

// Loads the library on the first call and keeps the resolved function for later ones. A failed
// load or lookup throws and leaves m_createService null, so the next call tries again from the
// start. A false result means the library ran but reported 0.
bool TolvexLibrary::installService(const QString &name, const QString &executablePath) {
    if (!m_createService) {
        // By full path only: a library of that name elsewhere on the search path is never taken.
        if (!QDir::isAbsolutePath(m_path))
            throw std::runtime_error("the service library path is not absolute: " +
                                     m_path.toStdString());
        m_library = std::make_unique<QLibrary>(m_path);
        if (!m_library->load())
            throw std::runtime_error("cannot load " + m_path.toStdString() + ": " +
                                     m_library->errorString().toStdString());
        m_createService = reinterpret_cast<CreateService>(m_library->resolve("createService"));
        if (!m_createService)
            throw std::runtime_error("createService is missing from " + m_path.toStdString());
    }
    // utf16() points into the string's own buffer, so these pointers are valid only while name and
    // executablePath live unchanged, which covers the call.
    const auto *wideName = reinterpret_cast<const char16_t *>(name.utf16());
    return m_createService(wideName, wideName,
                           reinterpret_cast<const char16_t *>(executablePath.utf16())) != 0;
}

// True for the Running state alone: a service that is still starting or stopping, is missing, or
// cannot be opened or queried counts as not running.
bool isServiceRunning(const QString &name) {
    return withService(name, platform::ServiceAccess::ScManagerConnect,
                       platform::ServiceAccess::ServiceQueryStatus,
                       [](platform::ServiceManager &manager, platform::ScHandle service) {
                           platform::ServiceStatusProcess status;
                           return manager.queryServiceStatusEx(service, &status) &&
                                  status.currentState == platform::ServiceState::Running;
                       });
}

// Being able to open the service is the whole test, so a service that exists but refuses query
// access also gives false.
bool serviceExists(const QString &name) {
    return withService(name, platform::ServiceAccess::ScManagerConnect,
                       platform::ServiceAccess::ServiceQueryStatus,
                       [](platform::ServiceManager &, platform::ScHandle) { return true; });
}

bool startServiceByName(const QString &name) {
    return withService(name, platform::ServiceAccess::ScManagerConnect,
                       platform::ServiceAccess::ServiceStart,
                       [](platform::ServiceManager &manager, platform::ScHandle service) {
                           return manager.startService(service);
                       });
}

// Only sends the stop request; nothing here waits for the service to reach the stopped state, so a
// caller that needs its files released must allow time for that.
bool stopServiceByName(const QString &name) {
    return withService(
        name, platform::ServiceAccess::ScManagerConnect, platform::ServiceAccess::ServiceStop,
        [](platform::ServiceManager &manager, platform::ScHandle service) {
            platform::ServiceStatus status;
            return manager.controlService(service, platform::ServiceControl::Stop, &status);
        });
}

bool deleteServiceByName(const QString &name) {
    return withService(name, platform::ServiceAccess::ScManagerAllAccess,
                       platform::ServiceAccess::Delete,
                       [](platform::ServiceManager &manager, platform::ScHandle service) {
                           const bool deleted = manager.deleteService(service);
                           // The error code is read before withService closes the handles, since
                           // later system calls may overwrite it. It is logged after a successful
                           // deletion too.
                           qCDebug(lcInstaller).noquote()
                               << "GetLastError: " + QString::number(manager.lastError());
                           return deleted;
                       });
}

// A token that cannot be opened counts as not elevated, whereas a failed query throws. The token
// is closed before that throw, so both paths release it.
bool isProcessElevated() {
    platform::ProcessToken &token = *platformFacilities().processToken;
    if (!token.open())
        return false;
    std::uint32_t value = 0;
    std::uint32_t length = 0;
    const bool answered = token.queryElevation(&value, &length);
    token.close();
    if (!answered)
        throw std::runtime_error("GetTokenInformation failed.");
    // The answer counts only when exactly four bytes were written: length 4 with value 1 is
    // elevated, length 0 is not, whatever value holds.
    return length == sizeof(std::uint32_t) && value == 1;
}

// Throws when the file is missing or carries no version resource, so a caller never receives an
// empty version to compare.
QString fileVersionText(const QString &path) {
    const std::uint32_t size = platform::getFileVersionInfoSize(path);
    if (size == 0)
        throw std::runtime_error("GetFileVersionInfoSize failed.");
    QByteArray data;
    if (!platform::getFileVersionInfo(path, size, &data))
        throw std::runtime_error("GetFileVersionInfo failed.");
    platform::FixedFileInfo info;
    if (!platform::verQueryRootValue(data, &info))
        throw std::runtime_error("VerQueryValue failed.");
    return QStringLiteral("%1.%2.%3.%4")
        .arg(info.fileVersionMS >> 16)
        .arg(info.fileVersionMS & 0xFFFF)
        .arg(info.fileVersionLS >> 16)
        .arg(info.fileVersionLS & 0xFFFF);
}

// Any difference counts, so a source with a lower version also replaces the installed file. An
// exception from either file passes to the caller.
bool serviceNeedsUpdate(const QString &installedPath, const QString &sourcePath) {
    return fileVersionText(installedPath) != fileVersionText(sourcePath);
}

// An existing destination is left as it is, whatever its version, and gives true. A missing source
// gives false, while a directory or copy that fails throws FileError; copyServiceFiles ignores the
// former and is ended by the latter.
bool copyFileIfMissing(const QString &sourceName, const QString &destinationName,
                       const QString &sourceDirectory, const QString &destinationDirectory) {
    const QDir destination(destinationDirectory);
    if (destination.exists() && QFileInfo::exists(destination.filePath(destinationName)))
        return true;
    if (!QDir().mkpath(destinationDirectory))
        throw FileError("cannot create " + destinationDirectory.toStdString());
    const QString source = QDir(sourceDirectory).filePath(sourceName);
    if (!QFileInfo::exists(source))
        return false;
    if (!QFile::copy(source, destination.filePath(destinationName)))
        throw FileError("cannot copy " + source.toStdString() + " to " +
                        destination.filePath(destinationName).toStdString());
    return true;
}

// Replaces the file on each call and reports failure by its result instead of throwing. The old
// file goes first because QFile::copy does not overwrite; one that cannot be removed, such as a
// loaded library, stays in place and gives false.
bool replaceCoreFile(const QString &name, const QString &sourceDirectory,
                     const QString &destinationDirectory) {
    const QString destination = QDir(destinationDirectory).filePath(name);
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return false;
    if (!QDir().mkpath(destinationDirectory))
        return false;
    const QString source = QDir(sourceDirectory).filePath(name);
    if (!QFileInfo::exists(source))
        return false;
    return QFile::copy(source, destination);
}

// Copied afresh into the core directory at each set-up. Newtonsoft.Json.dll is also in
// dotNetLibraryNames because that list goes to the root directory instead.
const QStringList CoreServiceInstaller::coreFileNames{
    QStringLiteral("velonet.dll"), QStringLiteral("tun4velonet-windows-amd64.exe"),
    QStringLiteral("wintun.dll"), QStringLiteral("QuendralProc.exe"),
    QStringLiteral("Newtonsoft.Json.dll")};

// Copied into the root directory, next to the service executable, and only when missing there.
const QStringList CoreServiceInstaller::dotNetLibraryNames{
    QStringLiteral("Newtonsoft.Json.dll"),
    QStringLiteral("Microsoft.Management.Infrastructure.dll"),
    QStringLiteral("System.Management.Automation.dll"),
    QStringLiteral("System.Buffers.dll"),
    QStringLiteral("System.Memory.dll"),
    QStringLiteral("System.Net.IPNetwork.dll"),
    QStringLiteral("System.Numerics.Vectors.dll")};

// An empty resources directory stands for the "resources" folder beside the application, and an
// empty exit function for std::exit. The root lies in the public documents, which all accounts of
// the machine share.
CoreServiceInstaller::CoreServiceInstaller(CoreServiceClient &client, QString resourcesDirectory,
                                           ProcessExit exitProcess)
    : m_client(client), m_resourcesDirectory(std::move(resourcesDirectory)),
      m_exitProcess(std::move(exitProcess)) {
    if (m_resourcesDirectory.isEmpty())
        m_resourcesDirectory =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    if (!m_exitProcess)
        m_exitProcess = [](int code) { std::exit(code); };
    m_rootDirectory = platform::knownFolderPath(platform::KnownFolder::PublicDocuments) +
                      QStringLiteral("/PlimoX");
}

CoreServiceInstaller::~CoreServiceInstaller() = default;

CoreServiceInstaller &CoreServiceInstaller::instance() {
    // Allocated once and not deleted, so no destructor runs at process exit while other static
    // objects are being torn down.
    static auto *installer = new CoreServiceInstaller(CoreServiceClient::instance());
    return *installer;
}

QString CoreServiceInstaller::coreDirectory() const {
    return m_rootDirectory + QStringLiteral("/Core");
}

QString CoreServiceInstaller::installedServiceExecutable() const {
    // The name is a prefix of the file name, not a directory: a source called "Service.exe" would
    // be installed as "PlimoXService.exe" in the root. copyServiceFiles builds the same name, and
    // the two must stay equal.
    return m_rootDirectory + QStringLiteral("/PlimoX") + sourceServiceExecutableName;
}

QString CoreServiceInstaller::sourceServiceExecutable() const {
    return QDir(m_resourcesDirectory).filePath(sourceServiceExecutableName);
}

// Runs before the core files are copied: Windows does not let a running executable be deleted, so
// replaceCoreFile could not renew this one while a process still uses it.
void CoreServiceInstaller::killTunProcesses() {
    const QString name = QStringLiteral("tun4velonet-windows-amd64.exe");
    qCDebug(lcInstaller).noquote() << "killProcessByName----" + name;
    platform::Processes &processes = *platformFacilities().processes;
    const QList<std::uint32_t> ids = WmiQuery::instance().queryProcessIdsByName(name);
    for (const std::uint32_t id : ids) {
        const platform::ProcessHandle process = processes.openProcess(0x42B, false, id);
        // A process that has ended since the query, or that may not be opened, is skipped and the
        // others are still handled.
        if (process == 0)
            continue;
        processes.terminateProcess(process, 0);
        processes.closeHandle(process);
    }
}

// Supplies files for a first installation. A service executable already present is renewed by
// updateServiceIfNeeded instead, because it may be in use by the running service.
void CoreServiceInstaller::copyServiceFiles() {
    for (const QString &name : dotNetLibraryNames)
        copyFileIfMissing(name, name, m_resourcesDirectory, m_rootDirectory);
    copyFileIfMissing(sourceServiceExecutableName,
                      QStringLiteral("PlimoX") + sourceServiceExecutableName, m_resourcesDirectory,
                      m_rootDirectory);
}

void CoreServiceInstaller::copyCoreFiles() {
    for (const QString &name : coreFileNames)
        replaceCoreFile(name, m_resourcesDirectory, coreDirectory());
}

// Tells the service which port to use: port 23333 is written as {"socketPort":23333}. It runs
// after copyCoreFiles, which creates the core directory. A FileError becomes a log line and false.
bool CoreServiceInstaller::writeShareFile() {
    try {
        writeTextFile(QStringLiteral("{\"socketPort\":%1}").arg(m_client.servicePort()),
                      coreDirectory() + QStringLiteral("/VeloNetShare.bin"));
    } catch (const FileError &error) {
        writeInfoLog(QStringLiteral("writeShareFile error: ") + QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

// Does not return. The exception matters when the injected exit function comes back: without it
// the callers would go on to change the service without elevation.
void CoreServiceInstaller::relaunchElevatedAndExit() {
    platform::Shell &shell = *platformFacilities().shell;
    const QString program = shell.moduleFileName(260);
    shell.shellExecute(QStringLiteral("runas"), program, QString(), QString(),
                       platform::ShowCommand::Show);
    m_exitProcess(0);
    throw ProcessHandedOver("the process handed over to its elevated copy");
}

// The control code has to go out while the service entry still exists, so it precedes the
// deletion. Both results are only logged. Windows drops a deleted entry once the service has
// stopped and its open handles are closed.
void CoreServiceInstaller::removeService() {
    const bool sent = CoreServiceClient::controlService(m_serviceName, removalCode);
    qCDebug(lcInstaller).noquote()
        << QStringLiteral("Send Command %1--%2").arg(removalCode).arg(outcomeText(sent));
    const bool deleted = deleteServiceByName(m_serviceName);
    qCDebug(lcInstaller).noquote() << "删除服务--" + outcomeText(deleted);
}

bool CoreServiceInstaller::installService() {
    if (!m_tolvex)
        m_tolvex = std::make_unique<TolvexLibrary>(m_resourcesDirectory);
    return m_tolvex->installService(m_serviceName, installedServiceExecutable());
}

QCoro::Task<> CoreServiceInstaller::installerSetup() {
    // The order of the steps matters: processes end before their files are replaced, the service
    // name is set before any service call, and the update precedes the start because it may delete
    // the service that ensureServiceRunning then creates again.
    killTunProcesses();
    m_serviceName = QStringLiteral("PlimoXQuendral");
    copyServiceFiles();
    copyCoreFiles();
    // The port never changes, so the service still finds it in a share file that could not be
    // rewritten; the set-up goes on.
    (void)writeShareFile();
    co_await updateServiceIfNeeded();
    ensureServiceRunning();
}

// Ends early when the versions match, as they do right after copyServiceFiles made a first copy. A
// version that cannot be read counts as no update, so the installed executable stays.
QCoro::Task<> CoreServiceInstaller::updateServiceIfNeeded() {
    bool needed = false;
    try {
        needed = serviceNeedsUpdate(installedServiceExecutable(), sourceServiceExecutable());
    } catch (const std::exception &) {
        qCDebug(lcInstaller) << "是否需要更新服务---false";
        needed = false;
    }
    qCDebug(lcInstaller).noquote() << "是否需要更新服务---" + outcomeText(needed);
    if (!needed)
        co_return;

    const bool exists = serviceExists(m_serviceName);
    qCDebug(lcInstaller).noquote() << "服务是否存在---" + outcomeText(exists);
    // Stopping and deleting a registered service needs elevation, so this is settled before
    // anything is changed. The elevated copy runs the whole set-up again and arrives here with the
    // versions still different.
    if (exists) {
        const bool elevated = isProcessElevated();
        qCDebug(lcInstaller).noquote() << "是否是管理员---" + outcomeText(elevated);
        if (!elevated) {
            qCDebug(lcInstaller) << "以管理员权限重启";
            relaunchElevatedAndExit();
        }
        stopServiceByName(m_serviceName);
        removeService();
    }
    // The stop request returns before the service's process has ended, and its executable stays
    // locked until then. Awaiting the timer keeps the event loop running meanwhile; the timer
    // lives in the coroutine frame across the wait.
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(m_updatePause);
    co_await pause;

    const QString installed = installedServiceExecutable();
    // QFile::copy refuses an existing destination, so a removal that failed here surfaces as the
    // FileError of the copy below.
    if (QFileInfo::exists(installed))
        QFile::remove(installed);
    qCDebug(lcInstaller) << "删除当前exe";
    if (!QFile::copy(sourceServiceExecutable(), installed))
        throw FileError("cannot copy " + sourceServiceExecutable().toStdString() + " to " +
                        installed.toStdString());
    qCDebug(lcInstaller) << "复制最新Service";
}

// A running service needs no elevation and ends the call at once. Otherwise even a plain start
// needs it, so the check comes before the service is looked up. False means that the start request
// was refused; a failed creation throws.
bool CoreServiceInstaller::ensureServiceRunning() {
    const bool running = isServiceRunning(m_serviceName);
    qCDebug(lcInstaller).noquote() << "服务是否运行--" + outcomeText(running);
    if (running)
        return true;
    const bool elevated = isProcessElevated();
    qCDebug(lcInstaller).noquote() << "是否是管理员---" + outcomeText(elevated);
    if (!elevated) {
        qCDebug(lcInstaller) << "以管理员权限重启";
        relaunchElevatedAndExit();
    }
    const bool exists = serviceExists(m_serviceName);
    qCDebug(lcInstaller).noquote() << "服务是否存在---" + outcomeText(exists);
    if (!exists) {
        const bool created = installService();
        qCDebug(lcInstaller).noquote() << "创建服务结果----" + outcomeText(created);
        // A service the manager could not record (a full disk) has nothing to start: the set-up
        // ends here and says why in the log.
        if (!created)
            throw std::runtime_error("the service " + m_serviceName.toStdString() +
                                     " could not be created");
    }
    const bool started = startServiceByName(m_serviceName);
    qCDebug(lcInstaller).noquote() << "启动服务----" + outcomeText(started);
    return started;
}

// The client is configured first, because the socket and the watchdog use the service name it
// holds. Both references must outlive the returned task, as the coroutine keeps using them after
// it resumes.
QCoro::Task<> setupCoreService(CoreServiceClient &client, CoreServiceInstaller &installer,
                               std::function<void()> onCoreDied) {
    client.configure(QStringLiteral("PlimoXQuendral"), QStringLiteral("PlimoX"),
                     installer.coreDirectory(), std::move(onCoreDied));
    // The failure is stored and thrown again at the end because C++ does not allow co_await inside
    // a catch handler, and the socket is to be connected before the caller learns of it.
    std::exception_ptr failure;
    try {
        co_await installer.installerSetup();
    } catch (const ProcessHandedOver &) {
        // The elevated copy takes over; this process talks to nobody.
        throw;
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("service set-up failed: ") + QString::fromUtf8(error.what()));
        failure = std::current_exception();
    } catch (...) {
        writeInfoLog(QStringLiteral("service set-up failed"));
        failure = std::current_exception();
    }
    // A step that failed (a file that could not be copied, an update that could not be made)
    // leaves a service that runs usable: without its socket every start would wait in vain.
    if (!failure || isServiceRunning(client.serviceName()))
        co_await client.connectServiceSocket();
    // The caller gets the original exception, even when the connection attempt above was made.
    if (failure)
        std::rethrow_exception(failure);
}

// The watchdog keeps a reference, so the client must outlive it. The name is read from the client
// at each tick, which lets a later configure take effect.
ServiceWatchdog::ServiceWatchdog(const CoreServiceClient &client, QObject *parent)
    : QObject(parent), m_client(client) {
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &ServiceWatchdog::check);
}

void ServiceWatchdog::start() {
    m_timer.start();
}

// Reports a stopped service once: the timer is stopped before the notice, so a dialog that runs
// its own event loop cannot let further ticks repeat it. Checks resume only after another start().
void ServiceWatchdog::check() {
    if (isServiceRunning(m_client.serviceName()))
        return;
    m_timer.stop();
    writeInfoLog(QStringLiteral("Quendral is not running"));
    reportConnectionState(0);
    showServiceStoppedNotice();
    Q_EMIT serviceStopped();
}

ServiceWatchdog &serviceWatchdogInstance() {
    static auto *watchdog = new ServiceWatchdog(CoreServiceClient::instance());
    return *watchdog;
}

void serviceWatchdog() {
    serviceWatchdogInstance().start();
}

// Completes normally whatever the set-up throws, so the caller needs no handler.
QCoro::Task<> windowsInit() {
    writeInfoLog(QStringLiteral("windows init"));
    try {
        co_await setupCoreService(CoreServiceClient::instance(), CoreServiceInstaller::instance(),
                                  [] { reportConnectionState(0); });
    } catch (...) {
        // The application starts without the service; the watchdog reports it.
    }
    // Started after the set-up has finished, since a tick during it would report a service that is
    // merely not up yet.
    serviceWatchdog();
}

} // namespace app
