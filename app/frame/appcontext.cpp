/*
 * Holds the configuration and environment for the whole process in two optionals, each of which
 * must be set once before it is read. A read too early or a second set ends the process through
 * qFatal.
 */
#include "app/frame/appcontext.h"

#include <QtGlobal>

namespace app {

AppContext &AppContext::instance() {
    static AppContext context;
    return context;
}

const AppConfig &AppContext::config() const {
    if (!m_config)
        qFatal("AppContext: config read before it was set");
    return *m_config;
}

EnvironmentType AppContext::environment() const {
    if (!m_environment)
        qFatal("AppContext: environment read before it was set");
    return *m_environment;
}

void AppContext::setConfig(AppConfig config) {
    if (m_config)
        qFatal("AppContext: config set twice");
    m_config = std::move(config);
}

void AppContext::setEnvironment(EnvironmentType environment) {
    if (m_environment)
        qFatal("AppContext: environment set twice");
    m_environment = environment;
}

// The environment is read only for its check; the answer comes from PLIMOX_RELEASE_BUILD.
bool AppContext::isReleaseBuild() const {
    (void)environment();
    return PLIMOX_RELEASE_BUILD;
}

} // namespace app
