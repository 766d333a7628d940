#include "host/plugins/websignin.h"

#include "engine/urlschemes.h"

#include "platform/elevation.h"
#include "platform/sharedlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <stdexcept>

namespace host {

namespace {

QString &libraryFolder() {
    static QString folder;
    return folder;
}

} // namespace

void prepareWebAuthentication() {
    // The browser shares OpenGL contexts with its windows; the library sets that up as it loads.
    // Setting it here would make the application object build a shared context before the
    // first window, on the UI thread.
    if (platform::isRunningAsSuperuser() &&
        !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

bool isRegisteredCallbackScheme(const QString &scheme) {
    return scheme == QLatin1String(engine::kSignInCallbackScheme);
}

void setWebSignInLibraryFolder(const QString &folder) {
    libraryFolder() = folder;
}

QWidget *openWebSignInWindow(const WebSignInRequest &request) {
    static OpenWebSignInWindow open = nullptr;
    if (!open) {
        const QString folder =
            libraryFolder().isEmpty() ? QCoreApplication::applicationDirPath() : libraryFolder();
        // By full path only: a library of that name elsewhere on the search path is never taken.
        QLibrary library(QDir(folder).absoluteFilePath(
            platform::sharedLibraryFileName(QLatin1String(webSignInLibraryName))));
        if (!library.load())
            throw std::runtime_error("the web sign-in cannot start: " +
                                     library.errorString().toStdString());
        open = reinterpret_cast<OpenWebSignInWindow>(library.resolve(openWebSignInWindowSymbol));
        if (!open)
            throw std::runtime_error(
                "the web sign-in cannot start: " + library.fileName().toStdString() + " has no " +
                openWebSignInWindowSymbol);
    }
    return open(request);
}

} // namespace host
