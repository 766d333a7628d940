#include "host/engineviewwindow.h"
#include "host/hostmain.h"
#include "host/plugins/websignin.h"

#include "engine/engine.h"

#include "platform/com.h"
#include "platform/commandline.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/memory.h"
#include "platform/servicemanager.h"
#include "platform/settingsfile.h"
#include "platform/shell.h"
#include "platform/windowfinder.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[]) {
    platform::shareHeapArenas();
    // The embedded browser of the web sign-in is set up before the application object exists.
    host::prepareWebAuthentication();
    // Widgets serve the tray icon, its menu and the web sign-in window.
    QApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("PlimoX"));
    QGuiApplication::setApplicationVersion(QStringLiteral(PLIMOX_VERSION));
    // The window's destruction ends the program, not the last closed window.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // Everything after this reads the settings; one that cannot serve stops the start here,
    // before any window, with a message the user sees.
    try {
        (void)platform::SettingsFile::instance();
    } catch (const std::exception &error) {
        return host::refuseStart(QString::fromUtf8(error.what()), [](const QString &reason) {
            QMessageBox::critical(nullptr, QStringLiteral("Plimo X"),
                                  QStringLiteral("Plimo X cannot start.\n\n") + reason);
        });
    }

    auto services = platform::createServiceManager();
    auto token = platform::createProcessToken();
    auto shell = platform::createShell();
    auto windows = platform::createWindowFinder();
    auto console = platform::createConsole();

    host::HostPlatform hostPlatform;
    hostPlatform.services = services.get();
    hostPlatform.token = token.get();
    hostPlatform.shell = shell.get();
    hostPlatform.windows = windows.get();
    hostPlatform.console = console.get();
    hostPlatform.comInitialize = &platform::comInitializeApartmentThreaded;
    hostPlatform.comUninitialize = &platform::comUninitialize;
    hostPlatform.commandLine = &platform::commandLineToArgv;
    hostPlatform.makeWindow = [](const engine::EngineProject &project) {
        return std::make_unique<host::EngineViewWindow>(project);
    };
    hostPlatform.runMessageLoop = [] { return QGuiApplication::exec(); };
    hostPlatform.resyncEngineStreams = [] {
        if (auto *engine = engine::Engine::current())
            engine->resyncOutputStreams();
    };
    return host::hostMain(hostPlatform);
}
