#pragma once

#include "engine/engine_export.h"
#include "engine/engineproject.h"

#include <QQuickView>

#include <memory>

namespace engine {

class Engine;

// The engine's view: a Qt Quick window that the host makes the content of its top-level window.
class PLIMO_ENGINE_EXPORT EngineView : public QQuickView {
    Q_OBJECT
public:
    EngineView(QQmlEngine *engine, int width, int height);
};

// Owns the engine and its view. Creating one starts the engine, which runs the application
// library's entry point with the project's arguments; destroying it ends the engine.
class PLIMO_ENGINE_EXPORT ViewController {
public:
    ViewController(int width, int height, const EngineProject &project);
    ~ViewController();

    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    // None when the engine could not be started.
    [[nodiscard]] Engine *engine() const { return m_engineRunning ? m_engine.get() : nullptr; }
    [[nodiscard]] EngineView *view() const { return m_view.get(); }
    [[nodiscard]] QString errorString() const;

private:
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<EngineView> m_view;
    bool m_engineRunning = false;
};

} // namespace engine
