#pragma once

#include "engine/engine_export.h"
#include "engine/methodchannel.h"

#include <QString>

#include <functional>

class QEvent;
class QQmlEngine;
class QWindow;

namespace engine {

class Engine;

// Decides whether a top-level window event is handled; handled events do not reach the window's
// own handler.
using TopLevelWindowEventDelegate = std::function<bool(QWindow *window, QEvent *event)>;

// What a plug-in gets from the engine: the messenger for its channels, the view it lives in and
// first look at the top-level window's events.
class PLIMO_ENGINE_EXPORT PluginRegistrar {
public:
    PluginRegistrar(Engine *engine, QString pluginName);

    [[nodiscard]] const QString &pluginName() const { return m_pluginName; }
    [[nodiscard]] Messenger *messenger() const;
    [[nodiscard]] Engine *engine() const { return m_engine; }
    // The host's top-level window, once the engine's view is its content.
    [[nodiscard]] QWindow *topLevelWindow() const;

    // A channel served by this plug-in (host side).
    [[nodiscard]] MethodChannel channel(const QString &name) const;

    int registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate);
    void unregisterTopLevelWindowEventDelegate(int id);

private:
    Engine *m_engine;
    QString m_pluginName;
};

} // namespace engine
