#pragma once

#include "app/frame/appconfig.h"
#include "app/frame/environmenttype.h"

#include <optional>

namespace app {

// The process-wide application object: the configuration and the environment, each set once at
// start-up.
class AppContext {
public:
    static AppContext &instance();

    // Reading either before it was set is a programming error.
    [[nodiscard]] const AppConfig &config() const;
    [[nodiscard]] EnvironmentType environment() const;
    void setConfig(AppConfig config);
    void setEnvironment(EnvironmentType environment);
    [[nodiscard]] bool hasConfig() const { return m_config.has_value(); }

    // Whether this is the shipped build; asked only after the environment is set.
    [[nodiscard]] bool isReleaseBuild() const;
    [[nodiscard]] bool isDebugBuild() const { return !isReleaseBuild(); }

private:
    std::optional<AppConfig> m_config;
    std::optional<EnvironmentType> m_environment;
};

} // namespace app
