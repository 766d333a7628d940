#pragma once

#include "engine/engineproject.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Console;
class ProcessToken;
class ServiceManager;
class Shell;
class WindowFinder;
} // namespace platform

namespace host {

class HostWindow;

inline constexpr const char *kServiceName = "PlimoXQuendral";
inline constexpr const char *kWindowTitle = "PlimoX";

// The system facilities the host's start-up uses; the program passes this machine's, tests fakes.
struct HostPlatform {
    platform::ServiceManager *services = nullptr;
    platform::ProcessToken *token = nullptr;
    platform::Shell *shell = nullptr;
    platform::WindowFinder *windows = nullptr;
    platform::Console *console = nullptr;
    std::function<void()> comInitialize;
    std::function<void()> comUninitialize;
    std::function<std::optional<std::vector<std::u16string>>()> commandLine;
    // Makes the main window object for the project (the engine view window in the program).
    std::function<std::unique_ptr<HostWindow>(const engine::EngineProject &)> makeWindow;
    // Runs the message loop until the quit request; answers its code.
    std::function<int()> runMessageLoop;
    // Asks the engine to resynchronise its output streams (after the console was attached).
    std::function<void()> resyncEngineStreams;
};

// Ends a start that cannot go on (a setting that cannot serve): the reason goes to standard error
// and, through `showMessage`, to the user, who may not be looking at a console. Answers the exit
// code, 1.
int refuseStart(const QString &reason, const std::function<void(const QString &)> &showMessage);

// The program's start: service check, elevation, single instance, console, COM, project, window,
// message loop. Answers the exit code.
int hostMain(HostPlatform &platform);

// Whether the service runs (state 4); an unreachable manager or service counts as stopped.
bool isServiceRunning(platform::ServiceManager &services);
// Whether the own process token reports elevation; any failed step counts as not elevated.
bool isElevated(platform::ProcessToken &token);

void relaunchElevated(platform::Shell &shell);
void attachDebugConsole(platform::Console &console, const std::function<void()> &resyncEngine);
QStringList commandLineArguments(
    const std::function<std::optional<std::vector<std::u16string>>()> &commandLine);

} // namespace host
