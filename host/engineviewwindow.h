#pragma once

#include "host/hostwindow.h"

#include "engine/engineproject.h"

#include <functional>
#include <memory>

namespace engine {
class Engine;
class ViewController;
} // namespace engine

namespace host {

// The host window that carries the engine: once its window exists it starts the engine with the
// project, registers the plug-ins and makes the engine's view its content.
class EngineViewWindow : public HostWindow {
public:
    using PluginRegistration = std::function<void(engine::Engine *)>;

    explicit EngineViewWindow(engine::EngineProject project,
                              PluginRegistration registerPlugins = {});
    ~EngineViewWindow() override;

    [[nodiscard]] const engine::EngineProject &project() const { return m_project; }
    [[nodiscard]] engine::ViewController *viewController() const { return m_viewController.get(); }

protected:
    bool handleMessage(QWindow *window, QEvent *event) override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    engine::EngineProject m_project;
    PluginRegistration m_registerPlugins;
    std::unique_ptr<engine::ViewController> m_viewController;
};

} // namespace host
