/*
 * Ties five route names to the controller type and the QML file of each page, all under
 * App.Pages.SpeedTest.
 */
#include "app/pages/speedtest/install.h"

#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/linespeedtest.h"
#include "app/pages/speedtest/speedteststart.h"

namespace app::pages::speedtest {

void install() {
    const PageRoutes pages(u"App.Pages.SpeedTest");
    pages.addPage<SpeedTestController>(routes::speedTestMain, "SpeedTestPage.qml");
    pages.addPage<SpeedTestAccelerateController>(routes::speedTestAccelerate,
                                                 "SpeedTestAcceleratePage.qml");
    // LineSpeedTestController::chooseEntryPoint opens this route by the same constant and waits
    // for its result, so changing the entry point depends on this registration.
    pages.addPage<EntryPointListController>(routes::pickUpPointList, "EntryPointListPage.qml");
    pages.addPage<LineSpeedTestController>(routes::speedTestAccess, "SpeedTestAccessPage.qml");
    pages.addPage<AccelerationSpeedTestController>(routes::speedTestAccelerateResult,
                                                   "SpeedTestResultPage.qml");
}

} // namespace app::pages::speedtest
