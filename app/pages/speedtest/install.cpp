#include "app/pages/speedtest/install.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/linespeedtest.h"
#include "app/pages/speedtest/speedteststart.h"

#include <QVariantMap>

namespace app::pages::speedtest {

namespace {

// The route binding registers the page's controller; the page gets it as its "controller".
template <typename T> void addRoute(const char *name, const char *view) {
    RouteEntry entry;
    entry.name = QString::fromLatin1(name);
    entry.binding = [] {
        ControllerRegistry::instance().registerLazily<T>([] { return std::make_unique<T>(); });
    };
    entry.pageFactory = [] {
        QVariantMap properties;
        properties.insert(QStringLiteral("controller"),
                          QVariant::fromValue(ControllerRegistry::instance().find<T>()));
        return properties;
    };
    entry.page = QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/SpeedTest/qml/") + QLatin1String(view));
    Navigator::instance().addRoute(entry);
}

} // namespace

void install() {
    addRoute<SpeedTestController>(routes::speedTestMain, "SpeedTestPage.qml");
    addRoute<SpeedTestAccelerateController>(routes::speedTestAccelerate,
                                            "SpeedTestAcceleratePage.qml");
    addRoute<EntryPointListController>(routes::pickUpPointList, "EntryPointListPage.qml");
    addRoute<LineSpeedTestController>(routes::speedTestAccess, "SpeedTestAccessPage.qml");
    addRoute<AccelerationSpeedTestController>(routes::speedTestAccelerateResult,
                                              "SpeedTestResultPage.qml");
}

} // namespace app::pages::speedtest
