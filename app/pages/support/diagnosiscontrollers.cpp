/*
 * Runs a network diagnosis, collects consent for it, offers the self-help menu and shows the
 * current link next to the backend's record of the address. The consent and menu controllers open
 * the diagnosis route with a small argument map, which NetworkTestController unpacks in onInit
 * before onReady starts the first run. Slow work runs in detached coroutines, so those that write
 * to a page first check that it still exists and is open. Results reach QML through stateChanged
 * on the diagnosis page and infoChanged on the network page.
 */
#include "app/pages/support/diagnosiscontrollers.h"

#include "app/api/connectivity.h"
#include "app/api/connectivitychanges.h"
#include "app/connection/connectionhooks.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/detachedtask.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "engine/methodchannel.h"

#include <QUrl>
#include <QVariantMap>

namespace app::support {

namespace {

QVariantMap argumentMap(const QVariant &arguments) {
    return arguments.toMap();
}

// An empty hideBack leaves the key out, and onInit then falls back to false: (true, nullopt) is
// read back as isReport true and hideBack false.
QVariantMap networkTestArguments(bool isReport, std::optional<bool> hideBack) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("isReport"), isReport);
    if (hideBack)
        arguments.insert(QStringLiteral("hideBack"), *hideBack);
    return arguments;
}

// One of these three names is enough. An empty list, or one with only other names such as {"vpn"},
// counts as no usable link.
bool usable(const QStringList &kinds) {
    return kinds.contains(QStringLiteral("wifi")) || kinds.contains(QStringLiteral("mobile")) ||
           kinds.contains(QStringLiteral("ethernet"));
}

QCoro::Task<> showCurrentConnectivity(QPointer<NetworkInfoController> controller) {
    const QStringList kinds = co_await currentConnectionKinds();
    // The page can go away while the check is pending. QPointer covers a destroyed object,
    // isClosed one that still exists but must no longer be updated.
    if (controller && !controller->isClosed())
        controller->showConnectivity(kinds);
}

// The repair page opens in the client's own browser view, which the host's web-view window
// serves. A page that cannot open is only logged.
QCoro::Task<> openInBrowserView(QString url) {
    // Built before the try block so that both handlers can use it.
    const QString prefix = QStringLiteral("launchUrl ") + url + QStringLiteral(" error: ");
    try {
        const engine::MethodChannel window(QStringLiteral("webview_window"),
                                           engine::ChannelSide::App);
        QVariantMap arguments;
        arguments.insert(QStringLiteral("url"), url);
        co_await window.invokeMethod(QStringLiteral("openBrowserView"), std::move(arguments));
    } catch (const engine::MethodCallError &error) {
        writeInfoLog(prefix + error.message());
    } catch (const std::exception &error) {
        writeInfoLog(prefix + QString::fromUtf8(error.what()));
    }
}

} // namespace

NetworkTestController::NetworkTestController(diagnostics::DiagnosisEnvironment environment)
    : m_environment(std::move(environment)) {}

void NetworkTestController::onInit() {
    // The page has no name of its own: it writes no open line, and "close " as it leaves.
    const QVariantMap arguments = argumentMap(routeArguments());
    // A missing key gives an invalid QVariant, which toBool turns into false, so a route opened
    // without arguments leaves both flags false.
    m_isReport = arguments.value(QStringLiteral("isReport")).toBool();
    m_hideBack = arguments.value(QStringLiteral("hideBack"), false).toBool();
    m_diagnosis = std::make_unique<diagnostics::NetworkDiagnosis>(m_isReport, m_environment);
    auto &state = m_diagnosis->state();
    // The five rows feed the same signal, so one changed text makes QML read all the bound values
    // again.
    for (Reactive<QString> *row :
         {&state.connection, &state.otherVpn, &state.proxy, &state.dns, &state.reportUpload})
        row->listen(this, [this](const QString &) { Q_EMIT stateChanged(); });
    m_diagnosis->running().listen(this, [this](bool) { Q_EMIT stateChanged(); });
    BasePageController::onInit();
}

void NetworkTestController::onReady() {
    testAgain();
}

QString NetworkTestController::connection() const {
    return m_diagnosis ? m_diagnosis->state().connection() : QString();
}
QString NetworkTestController::otherVpn() const {
    return m_diagnosis ? m_diagnosis->state().otherVpn() : QString();
}
QString NetworkTestController::proxy() const {
    return m_diagnosis ? m_diagnosis->state().proxy() : QString();
}
QString NetworkTestController::dns() const {
    return m_diagnosis ? m_diagnosis->state().dns() : QString();
}
QString NetworkTestController::reportUpload() const {
    return m_diagnosis ? m_diagnosis->state().reportUpload() : QString();
}
bool NetworkTestController::running() const {
    return m_diagnosis && m_diagnosis->running().value();
}

// Does nothing before onInit has built the diagnosis. A call during a run is dropped, not queued,
// so that a second run does not write into the rows of the first.
void NetworkTestController::testAgain() {
    if (!m_diagnosis || m_diagnosis->running().value())
        return;
    startDetached(m_diagnosis->run(), QStringLiteral("runNetworkDiagnosis"));
}

void NetworkTestController::goBack() {
    // The qualifier picks the free function; a bare goBack() here would call this method again
    // without end.
    app::goBack();
}

void EnvironmentCheckController::onInit() {
    setName(QStringLiteral("environmental detection"));
    BasePageController::onInit();
}

void EnvironmentCheckController::setAgreed(bool agreed) {
    if (m_agreed == agreed)
        return;
    m_agreed = agreed;
    Q_EMIT agreedChanged();
}

void EnvironmentCheckController::startDetection() {
    // Sign-in is asked for only with the box ticked. Signed out and unticked still opens the test,
    // with isReport false; signed in and ticked opens it with isReport true.
    if (isSignedOut() && m_agreed) {
        connection::startWebSignIn();
        return;
    }
    // The test goes on top of the consent page: its way back returns there.
    Navigator::instance().open(QString::fromLatin1(routes::networkTest),
                               networkTestArguments(m_agreed, std::nullopt));
}

void NetworkDetectionController::onInit() {
    setName(QStringLiteral("network detection"));
    BasePageController::onInit();
}

void NetworkDetectionController::checkEnvironment() {
    // This way in skips the consent page, so isReport is false, and hideBack is set explicitly.
    Navigator::instance().open(QString::fromLatin1(routes::networkTest),
                               networkTestArguments(false, true));
}

void NetworkDetectionController::openSpeedTest() {
    Navigator::instance().open(QString::fromLatin1(routes::speedTestMain));
}

void NetworkDetectionController::openRepairPage() {
    startDetached(openInBrowserView(AppSettings::instance().text("repairPageUrl")),
                  QStringLiteral("launchUrl"));
}

void NetworkInfoController::onInit() {
    setName(QStringLiteral("network page"));
    BasePageController::onInit();
}

void NetworkInfoController::onReady() {
    BasePageController::onReady();
    // The signal connected below reports only later changes, so the present state has to be
    // fetched once here.
    startDetached(showCurrentConnectivity(QPointer<NetworkInfoController>(this)),
                  QStringLiteral("network state"));
    // A change event only says that something changed: its kinds come from the host's own link
    // scan, which cannot tell a bridged or virtual uplink from an unusable one, so the page asks
    // the one check that requests and the diagnosis ask.
    m_connectivity =
        connect(&ConnectivityChanges::instance(), &ConnectivityChanges::changed, this,
                [this](const QStringList &) {
                    startDetached(showCurrentConnectivity(QPointer<NetworkInfoController>(this)),
                                  QStringLiteral("network state"));
                });
    startDetached(loadNetworkInfo(), QStringLiteral("loadNetworkInfo"));
}

void NetworkInfoController::onClose() {
    // Cut before the base class closes the page, so a later change event starts no new check. A
    // check already pending is stopped by its own isClosed test.
    disconnect(m_connectivity);
    BasePageController::onClose();
}

void NetworkInfoController::showConnectivity(const QList<platform::ConnectivityKind> &kinds) {
    QStringList names;
    for (const auto kind : kinds)
        names << platform::connectivityKindName(kind);
    showConnectivity(names);
}

void NetworkInfoController::showConnectivity(const QStringList &kinds) {
    // Text and colour come from the same flag, so they cannot disagree: {"wifi"} gives the success
    // text in cyan, {} the error text in red.
    const bool ok = usable(kinds);
    m_networkStateText = translateKey(ok ? QStringLiteral("networkStateSuccess")
                                         : QStringLiteral("networkStateError"));
    m_networkStateColour = ok ? QColor(0x00, 0xBC, 0xD4) : QColor(0xF4, 0x43, 0x36);
    Q_EMIT infoChanged();
}

QCoro::Task<> NetworkInfoController::loadNetworkInfo() {
    QPointer<NetworkInfoController> self(this);
    // Set and signalled before the first suspension, so the page can show the loading state while
    // the request is pending.
    m_loading = true;
    Q_EMIT infoChanged();
    const std::optional<IpRangeInfo> record = co_await diagnostics::fetchServerIpInfo();
    if (!self || isClosed())
        co_return;
    // Missing values become empty strings at both levels: no record blanks all five fields, a
    // record without a city blanks just that one. Values from an earlier load therefore do not
    // linger.
    auto field = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    m_country = record ? field(record->country) : QString();
    m_state = record ? field(record->province) : QString();
    m_city = record ? field(record->city) : QString();
    m_isp = record ? field(record->isp) : QString();
    m_ip = record ? field(record->request) : QString();
    m_loading = false;
    Q_EMIT infoChanged();
}

} // namespace app::support
