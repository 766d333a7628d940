/*
 * Passes a plug-in's requests on to the engine through a plain pointer, which it does not own, so
 * the engine must outlive the registrar.
 */
#include "engine/pluginregistrar.h"

#include "engine/engine.h"

namespace engine {

PluginRegistrar::PluginRegistrar(Engine *engine, QString pluginName)
    : m_engine(engine), m_pluginName(std::move(pluginName)) {}

Messenger *PluginRegistrar::messenger() const {
    return m_engine->messenger();
}

QWindow *PluginRegistrar::topLevelWindow() const {
    return m_engine->topLevelWindow();
}

// With the side fixed to Host, a handler set on this channel serves the application's calls, and
// invokeMethod() reaches the application's handler.
MethodChannel PluginRegistrar::channel(const QString &name) const {
    return MethodChannel(name, ChannelSide::Host, messenger());
}

int PluginRegistrar::registerTopLevelWindowEventDelegate(TopLevelWindowEventDelegate delegate) {
    return m_engine->registerTopLevelWindowEventDelegate(std::move(delegate));
}

void PluginRegistrar::unregisterTopLevelWindowEventDelegate(int id) {
    m_engine->unregisterTopLevelWindowEventDelegate(id);
}

} // namespace engine
