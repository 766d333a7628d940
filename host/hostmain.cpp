/*
 * Takes the program from its first checks to its exit code, using only the facilities handed in
 * through HostPlatform. hostMain() settles first whether this process should go on at all, and
 * only then prepares the console, COM and the project, makes the window and enters the message
 * loop. The checks report a failed step as a plain "no" instead of throwing, so the start simply
 * takes the other branch.
 */
#include "host/hostmain.h"

#include "host/hostwindow.h"

#include "platform/commandline.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/servicemanager.h"
#include "platform/shell.h"
#include "platform/windowfinder.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace host {

// Each return closes what was opened so far: nothing without a manager, the manager alone without
// the service, both after the query.
bool isServiceRunning(platform::ServiceManager &services) {
    using namespace platform;
    const ScHandle manager = services.openSCManager(ServiceAccess::ScManagerConnect);
    if (!manager)
        return false;
    const ScHandle service = services.openService(manager, QLatin1String(kServiceName),
                                                  ServiceAccess::ServiceQueryStatus);
    if (!service) {
        services.closeServiceHandle(manager);
        return false;
    }
    // The query's own answer is not looked at: a failed query leaves the state 0.
    ServiceStatusProcess status{};
    services.queryServiceStatusEx(service, &status);
    services.closeServiceHandle(service);
    services.closeServiceHandle(manager);
    return status.currentState == ServiceState::Running;
}

bool isElevated(platform::ProcessToken &token) {
    if (!token.open())
        return false;
    std::uint32_t elevation = 0;
    std::uint32_t length = 0;
    const bool ok = token.queryElevation(&elevation, &length);
    // Closed before the answer is weighed, so a failed query releases the token too.
    token.close();
    // The value counts only if the query filled exactly its four bytes.
    return ok && length == sizeof(std::uint32_t) && elevation != 0;
}

// "runas" is the shell verb that asks for raised rights. The new process goes through hostMain()
// from the top and passes the elevation check if the request was granted.
void relaunchElevated(platform::Shell &shell) {
    const QString path = shell.moduleFileName(1024);
    // The arguments are not passed on; the outcome is not waited for.
    shell.shellExecute(QStringLiteral("runas"), path, QString(), QString(),
                       platform::ShowCommand::Show);
}

void attachDebugConsole(platform::Console &console, const std::function<void()> &resyncEngine) {
    if (!console.allocateConsole())
        return;
    if (!console.reopenOnConsole(stdout))
        console.duplicateDescriptor(fileno(stdout), 1);
    // The fallback starts from stdout's descriptor, so errors go where ordinary output goes.
    if (!console.reopenOnConsole(stderr))
        console.duplicateDescriptor(fileno(stdout), 2);
    std::ios::sync_with_stdio();
    // A stream that failed before the console existed drops all further output until its error
    // state is cleared.
    std::cout.clear();
    std::cerr.clear();
    if (resyncEngine)
        resyncEngine();
}

QStringList commandLineArguments(
    const std::function<std::optional<std::vector<std::u16string>>()> &commandLine) {
    QStringList arguments;
    const auto split = commandLine ? commandLine() : std::nullopt;
    if (!split)
        return arguments;
    // Element 0 is the program itself: {"app", "--x", "y"} gives {"--x", "y"}. An empty list gives
    // no arguments.
    for (std::size_t i = 1; i < split->size(); ++i)
        arguments << QString::fromStdString(platform::toUtf8((*split)[i]));
    return arguments;
}

int refuseStart(const QString &reason, const std::function<void(const QString &)> &showMessage) {
    std::fprintf(stderr, "PlimoX: %s\n", reason.toUtf8().constData());
    // Flushed first, so the reason is already out while showMessage waits for the user.
    std::fflush(stderr);
    if (showMessage)
        showMessage(reason);
    return 1;
}

// Answers 0 after a finished message loop or a relaunch, and 1 when another window is already open
// or the own one cannot be made. The loop's own code is not passed on.
int hostMain(HostPlatform &platform) {
    // 1-2. The privileged network work needs the service running or an elevated process.
    if (!isServiceRunning(*platform.services)) {
        if (!isElevated(*platform.token)) {
            relaunchElevated(*platform.shell);
            return 0;
        }
    }

    // 3. One instance: hand over to the window that is already open.
    if (auto existing = platform.windows->findWindow(HostWindow::windowClassName(),
                                                     QLatin1String(kWindowTitle))) {
        // The window may be minimised or hidden in the tray, so it is shown before it is brought
        // to the front.
        existing->showNormal();
        existing->setForeground();
        return 1;
    }

    // 4.
    if (!platform.console->attachToParentConsole() && platform.console->isDebuggerPresent())
        attachDebugConsole(*platform.console, platform.resyncEngineStreams);

    // 5.
    platform.comInitialize();

    // 6.
    engine::EngineProject project = engine::EngineProject::forDataFolder(QStringLiteral("data"));
    project.entryPointArguments = commandLineArguments(platform.commandLine);

    // 7.
    std::unique_ptr<HostWindow> window = platform.makeWindow(project);
    // onCreated() runs inside this call, so with an engine window false can also mean that the
    // engine did not start.
    if (!window->createWindow(QLatin1String(kWindowTitle), QPoint(10, 10), QSize(375, 700)))
        return 1;

    // 8.
    window->setQuitOnClose(true);
    // Destroying the window posts the quit that ends this loop.
    platform.runMessageLoop();

    // 9.
    platform.comUninitialize();
    window.reset();
    return 0;
}

} // namespace host
