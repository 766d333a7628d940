/*
 * Keeps three replaceable callbacks that let the service client call upward: one takes a
 * connection state, one supplies the last configuration, one generates a configuration for a
 * location. Setters replace the stored function, and each read uses the one stored at that moment.
 */
#include "app/core/coreseams.h"

#include <QLoggingCategory>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcSeams, "plimox.core")

ConnectionStateReporter &stateReporter() {
    // Created at first use, so a setter may run during another file's static initialisation.
    static ConnectionStateReporter reporter;
    return reporter;
}

LastCoreConfigProvider &configProvider() {
    static LastCoreConfigProvider provider;
    return provider;
}

LocationConfigGenerator &generator() {
    static LocationConfigGenerator value;
    return value;
}

} // namespace

void setConnectionStateReporter(ConnectionStateReporter reporter) {
    stateReporter() = std::move(reporter);
}

void reportConnectionState(int state) {
    if (stateReporter())
        stateReporter()(state);
    else
        qCDebug(lcSeams) << "connection state" << state << "with no state machine installed";
}

void setLastCoreConfigProvider(LastCoreConfigProvider provider) {
    configProvider() = std::move(provider);
}

nlohmann::ordered_json lastCoreConfig() {
    std::optional<nlohmann::ordered_json> config;
    if (configProvider())
        config = configProvider()();
    // A missing provider, an empty answer and JSON that is not an object all end in the same
    // exception.
    if (!config || !config->is_object())
        throw NoCoreConfigError("no core configuration was generated in this process");
    return *config;
}

void setLocationConfigGenerator(LocationConfigGenerator value) {
    generator() = std::move(value);
}

// May refer to an empty function, so callers test it before the call.
const LocationConfigGenerator &locationConfigGenerator() {
    return generator();
}

} // namespace app
