#include "app/pages/support/install.h"

#include "app/api/httpclient.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/pages/support/diagnosiscontrollers.h"
#include "app/pages/support/logcontrollers.h"
#include "app/pages/support/ticketcontrollers.h"

#include <QVariantMap>

namespace app::support {

namespace {

QUrl pageView(const char *file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Support/qml/") + QLatin1String(file));
}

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
    entry.page = pageView(view);
    Navigator::instance().addRoute(entry);
}

} // namespace

void install() {
    // The conversation's images come from the backend's hosts, trusted as its requests are.
    frameHooks().trustedAuthorities = [] { return httpClientFactory().trustedAuthorities(); };
    addRoute<NetworkDetectionController>(routes::networkDetection, "NetworkDetectionPage.qml");
    addRoute<EnvironmentCheckController>(routes::environmental, "EnvironmentCheckPage.qml");
    addRoute<NetworkTestController>(routes::networkTest, "NetworkTestPage.qml");
    addRoute<NetworkInfoController>(routes::network, "NetworkInfoPage.qml");
    addRoute<OperationLogsController>(routes::operationLogs, "OperationLogsPage.qml");
    addRoute<LogsController>(routes::logs, "LogsPage.qml");
    addRoute<ReportListController>(routes::reportRecordList, "ReportListPage.qml");
    addRoute<ReportProblemController>(routes::reportProblem, "ReportProblemPage.qml");
    addRoute<ReportDetailsController>(routes::reportDetails, "ReportDetailsPage.qml");
    addRoute<ReplyProblemController>(routes::replyProblem, "ReplyProblemPage.qml");
    addRoute<FeedbackController>(routes::feedback, "FeedbackPage.qml");
}

} // namespace app::support
