#include "host/plugins/websignin.h"

#include "engine/urlschemes.h"

#include "platform/elevation.h"
#include "platform/sharedlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <stdexcept>

// QtGui's hook for the OpenGL context that contexts made after it share with; the browser
// composes its pages through that sharing. Only QtGui's private headers declare it.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace host {

namespace {

QString &libraryFolder() {
    static QString folder;
    return folder;
}

QOpenGLContext *g_sharedContext = nullptr;

void releaseSharedContext() {
    if (qt_gl_global_share_context() == g_sharedContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_sharedContext;
    g_sharedContext = nullptr;
}

// What the browser sets up itself when it is loaded before the application object: the context
// its windows share, made before its library loads (on the UI thread, as the browser requires).
void shareOpenGLContexts() {
    if (qt_gl_global_share_context())
        return;
    g_sharedContext = new QOpenGLContext;
    g_sharedContext->setFormat(QSurfaceFormat::defaultFormat());
    g_sharedContext->create();
    qt_gl_set_global_share_context(g_sharedContext);
    qAddPostRoutine(releaseSharedContext);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The entry `symbol` of the browser library, which is loaded first when it is not yet.
QFunctionPointer browserLibraryEntry(const char *symbol) {
    shareOpenGLContexts();
    const QString folder =
        libraryFolder().isEmpty() ? QCoreApplication::applicationDirPath() : libraryFolder();
    // By full path only: a library of that name elsewhere on the search path is never taken.
    QLibrary library(QDir(folder).absoluteFilePath(
        platform::sharedLibraryFileName(QLatin1String(webSignInLibraryName))));
    if (!library.load())
        throw std::runtime_error("the embedded browser cannot start: " +
                                 library.errorString().toStdString());
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry)
        throw std::runtime_error("the embedded browser cannot start: " +
                                 library.fileName().toStdString() + " has no " + symbol);
    return entry;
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
    static const auto open =
        reinterpret_cast<OpenWebSignInWindow>(browserLibraryEntry(openWebSignInWindowSymbol));
    return open(request);
}

QWidget *openWebBrowserWindow(const WebBrowserRequest &request) {
    static const auto open =
        reinterpret_cast<OpenWebBrowserWindow>(browserLibraryEntry(openWebBrowserWindowSymbol));
    return open(request);
}

} // namespace host
