#include "app/frame/framehooks.h"
#include "app/signedin/analytics.h"
#include "app/signedin/geoipupdater.h"

namespace app::signedin {

void installReportServices() {
    FrameHooks &hooks = frameHooks();
    // The main page's ready work of the other features runs first; this adds the first-start
    // event and the GeoIP updater, once per process.
    hooks.mainPageReady = [previous = hooks.mainPageReady](MainController &controller) {
        if (previous)
            previous(controller);
        static bool started = false;
        if (started)
            return;
        started = true;
        startFirstOpenEvent();
        startGeoIpUpdater();
    };
}

} // namespace app::signedin
