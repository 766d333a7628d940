#pragma once

#include <functional>

namespace app::signedin {

// What the analytics and update services call of modules built beside them. An unset hook is
// skipped.
struct ReportHooks {
    // Starts the network-change watcher; the GeoIP updater's start runs it first.
    std::function<void()> startNetworkChangeWatcher;
};

ReportHooks &reportHooks();

} // namespace app::signedin
