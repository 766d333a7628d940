/*
 * Connects the support pages to the rest of the app: it sets the hook that names the trusted image
 * hosts and binds each support route to a controller class and a QML file.
 */
#include "app/pages/support/install.h"

#include "app/api/httpclient.h"
#include "app/frame/framehooks.h"
#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "app/pages/support/diagnosiscontrollers.h"
#include "app/pages/support/logcontrollers.h"
#include "app/pages/support/ticketcontrollers.h"

namespace app::support {

// The hook is a lambda, so the host list is asked of the client factory at each use instead of
// being fixed here. Assigning it replaces a hook set earlier.
void install() {
    // The conversation's images come from the backend's hosts, trusted as its requests are.
    frameHooks().trustedAuthorities = [] { return httpClientFactory().trustedAuthorities(); };
    const PageRoutes pages(u"App.Pages.Support");
    // The class and the QML file on a line belong together, since the page binds to that
    // controller's properties and methods.
    pages.addPage<NetworkDetectionController>(routes::networkDetection, "NetworkDetectionPage.qml");
    pages.addPage<EnvironmentCheckController>(routes::environmental, "EnvironmentCheckPage.qml");
    pages.addPage<NetworkTestController>(routes::networkTest, "NetworkTestPage.qml");
    pages.addPage<NetworkInfoController>(routes::network, "NetworkInfoPage.qml");
    pages.addPage<OperationLogsController>(routes::operationLogs, "OperationLogsPage.qml");
    pages.addPage<LogsController>(routes::logs, "LogsPage.qml");
    pages.addPage<ReportListController>(routes::reportRecordList, "ReportListPage.qml");
    pages.addPage<ReportProblemController>(routes::reportProblem, "ReportProblemPage.qml");
    pages.addPage<ReportDetailsController>(routes::reportDetails, "ReportDetailsPage.qml");
    pages.addPage<ReplyProblemController>(routes::replyProblem, "ReplyProblemPage.qml");
    pages.addPage<FeedbackController>(routes::feedback, "FeedbackPage.qml");
}

} // namespace app::support
