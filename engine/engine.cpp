/*
 * Loads an application library at run time and hands it control through a named entry point,
 * passing the engine itself so that the application can reach the QML engine and the plug-in
 * registrars. Window events go the other way, from the host through the registered delegates until
 * one takes them. The host sets the window and its destroyer, and destruction is deferred to the
 * event loop. Teardown runs from plug-ins to QML engine to the remaining members.
 */
#include "engine/engine.h"

#include "engine/entrypoint.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <cstdio>
#include <iostream>

namespace engine {

namespace {
Engine *g_current = nullptr;
}

Engine::Engine(EngineProject project, QObject *parent)
    : QObject(parent), m_project(std::move(project)), m_qmlEngine(std::make_unique<QQmlEngine>()) {
    m_qmlEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    g_current = this;
}

// The explicit reset at the end matters: m_library is declared after m_qmlEngine, so by default it
// would be destroyed first.
Engine::~Engine() {
    // With engines A and then B, destroying A leaves B current.
    if (g_current == this)
        g_current = nullptr;
    // Plug-ins are children of the engine; they go while their registrars still exist.
    const QObjectList plugins = children();
    // Deleting a child removes it from the parent's list, hence the loop over a copy.
    for (QObject *plugin : plugins)
        delete plugin;
    // The QML engine goes before the library whose types it may hold.
    m_qmlEngine.reset();
}

QString Engine::assetsDirectory() const {
    return EngineProject::resolve(m_project.assetsPath);
}

// A second call while running succeeds without entering the application again. Each failure leaves
// m_running false, so the call can be repeated.
bool Engine::run() {
    if (m_running)
        return true;
    const QString assets = assetsDirectory();
    if (!QFileInfo(assets).isDir()) {
        m_error = QStringLiteral("assets folder %1 not found").arg(assets);
        return false;
    }
    // The text-processing data comes from the system's ICU library on this machine, so the
    // project's ICU data file is optional.
    m_library.setFileName(EngineProject::resolve(m_project.applicationLibraryPath));
    // Unresolved symbols then fail the load here, with an error text, instead of surfacing at a
    // later call.
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        return false;
    }
    const QString entryName =
        m_project.entryPointName.isEmpty() ? QStringLiteral("main") : m_project.entryPointName;
    const QByteArray symbol = QByteArray(PLIMO_ENTRY_POINT_PREFIX) + entryName.toUtf8();
    // The cast is unchecked: the exported function must have exactly the ApplicationEntryPoint
    // signature.
    auto entry = reinterpret_cast<ApplicationEntryPoint>(m_library.resolve(symbol.constData()));
    if (!entry) {
        m_error = QStringLiteral("entry point %1 not found in %2")
                      .arg(QString::fromUtf8(symbol), m_library.fileName());
        return false;
    }
    // Set before the call, so the application already sees a running engine inside its entry
    // point.
    m_running = true;
    // This copy lives only until run returns; an entry point that needs the arguments later must
    // copy them.
    const QStringList arguments = m_project.entryPointArguments;
    entry(this, &arguments);
    return true;
}

PluginRegistrar *Engine::registrarForPlugin(const QString &pluginName) {
    // The registrars are held by pointer, so those handed out earlier stay valid when the vector
    // grows.
    for (const auto &registrar : m_registrars) {
        if (registrar->pluginName() == pluginName)
            return registrar.get();
    }
    m_registrars.push_back(std::make_unique<PluginRegistrar>(this, pluginName));
    return m_registrars.back().get();
}

QStringList Engine::pluginNames() const {
    QStringList names;
    for (const auto &registrar : m_registrars)
        names << registrar->pluginName();
    return names;
}

void Engine::setTopLevelWindow(QWindow *window) {
    m_topLevelWindow = window;
}

void Engine::setTopLevelWindowDestroyer(std::function<void()> destroyer) {
    m_destroyer = std::move(destroyer);
}

void Engine::destroyTopLevelWindow() {
    if (!m_destroyer)
        return;
    // The timer keeps its own copy of the destroyer and is tied to the application object, so it
    // still fires if the engine is gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(), m_destroyer);
}

int Engine::registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate) {
    // Ids count up from 1 and are not reused; as map keys they also make delegates run in
    // registration order.
    const int id = m_nextDelegateId++;
    m_delegates.emplace(id, std::move(delegate));
    return id;
}

void Engine::unregisterTopLevelWindowEventDelegate(int id) {
    m_delegates.erase(id);
}

bool Engine::handleTopLevelWindowEvent(QWindow *window, QEvent *event) {
    // A delegate may unregister itself while it runs; walk a snapshot.
    std::vector<TopLevelWindowEventDelegate> delegates;
    delegates.reserve(m_delegates.size());
    for (const auto &[id, delegate] : m_delegates)
        delegates.push_back(delegate);
    for (const auto &delegate : delegates) {
        if (delegate(window, event))
            return true;
    }
    return false;
}

void Engine::reloadSystemFonts() {
    // The font is set before the signal, so listeners already read the new one.
    QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    Q_EMIT systemFontsReloaded();
}

void Engine::resyncOutputStreams() {
    std::cout.flush();
    std::cerr.flush();
    // Comes last so that anything the C++ streams pass on to C buffers is written too.
    std::fflush(nullptr);
}

Engine *Engine::current() {
    return g_current;
}

} // namespace engine
