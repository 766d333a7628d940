#pragma once

#include "engine/engine_export.h"
#include "engine/engineproject.h"
#include "engine/pluginregistrar.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QQuickView>
#include <QWindow>

class QQmlEngine;

namespace engine {

// The UI engine: the QML engine, the messenger of the method channels, the registrars of the
// plug-ins and the application library it runs.
class PLIMO_ENGINE_EXPORT Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(EngineProject project, QObject *parent = nullptr);
    ~Engine() override;

    // Loads the application library and calls its entry point with the project's arguments.
    // Answers false (with errorString set) when the library or its entry point is missing.
    bool run();
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] QString errorString() const { return m_error; }

    [[nodiscard]] const EngineProject &project() const { return m_project; }
    [[nodiscard]] QQmlEngine *qmlEngine() const { return m_qmlEngine.get(); }
    [[nodiscard]] Messenger *messenger() const { return &Messenger::instance(); }
    // The engine's assets folder, resolved against the program's folder.
    [[nodiscard]] QString assetsDirectory() const;

    // The registrar for a plug-in; plug-ins are recorded in the order of their first request.
    PluginRegistrar *registrarForPlugin(const QString &pluginName);
    [[nodiscard]] QStringList pluginNames() const;

    // The view the application shows its root item in.
    void setView(QQuickView *view) { m_view = view; }
    [[nodiscard]] QQuickView *view() const { return m_view; }

    void setTopLevelWindow(QWindow *window);
    [[nodiscard]] QWindow *topLevelWindow() const { return m_topLevelWindow; }

    // The host's way to destroy its top-level window; plug-ins ask for it through
    // destroyTopLevelWindow, which runs it from the event loop (the engine may go with it).
    void setTopLevelWindowDestroyer(std::function<void()> destroyer);
    void destroyTopLevelWindow();

    int registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate);
    void unregisterTopLevelWindowEventDelegate(int id);
    // Offers a top-level window event to the plug-ins' delegates; true when one handled it.
    bool handleTopLevelWindowEvent(QWindow *window, QEvent *event);

    // Takes the system's current default font again (after the system's fonts changed).
    void reloadSystemFonts();
    // Flushes the engine's buffered output after the process's standard streams were reopened.
    void resyncOutputStreams();

    // The engine of the running process (the last one constructed that still lives).
    static Engine *current();

Q_SIGNALS:
    void systemFontsReloaded();

private:
    EngineProject m_project;
    std::unique_ptr<QQmlEngine> m_qmlEngine;
    QLibrary m_library;
    bool m_running = false;
    QString m_error;
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
    std::map<int, TopLevelWindowEventDelegate> m_delegates;
    int m_nextDelegateId = 1;
    QPointer<QWindow> m_topLevelWindow;
    QPointer<QQuickView> m_view;
    std::function<void()> m_destroyer;
};

} // namespace engine
