/*
 * Measures a download over the public line, then one over an accelerated path, and compares the
 * two speeds. The phases form a chain: public download, pause, accelerated download, pause, then
 * the tunnel stop for a URL test or the upstream probe and latency series for a location test, and
 * last the result. Each start takes a new run number, which the coroutines check before they move
 * the test on, so a wait left over from an older run changes no phase. The phase and its flags let
 * each phase end once, although several events can end it.
 */
#include "app/pages/speedtest/accelerationspeedtest.h"

#include "app/api/backendapi.h"
#include "app/core/coreserviceclient.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/coreconfig/configgeneration.h"
#include "app/diagnostics/networkchecks.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/pages/speedtest/speedteststart.h"
#include "app/speedtest/speedtestsettings.h"
#include "app/speedtest/speedtransfers.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>

namespace app::pages::speedtest {

namespace engine = app::speedtest;
using nlohmann::ordered_json;

namespace {

QCoro::Task<bool> startThroughService(ordered_json location) {
    co_return co_await CoreServiceClient::instance().startForSpeedTest(std::move(location));
}

QCoro::Task<> stopThroughService() {
    co_await corePlatform().closeConnect();
}

// The result points into the location passed in, so it must be used up before that can change, in
// a coroutine before the next wait. Null stands for a missing location, a missing list and an
// empty list alike.
const DropOffPointAddress *firstAddress(const std::optional<DropOffPoint> &location) {
    if (!location || !location->ipInfo || location->ipInfo->isEmpty())
        return nullptr;
    return &location->ipInfo->first();
}

QString emDash() {
    return QString(QChar(0x2014));
}

// In proxy mode the core carries no traffic of its own accord: it is the local proxy that the
// system proxy names, and the download through the tunnel goes there. A proxy elsewhere than on
// this machine is not the core's.
QNetworkProxy tunnelProxy() {
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    if (!readBoolPreference(preferencekey::isUseProxy))
        return direct;
    const std::optional<QString> server =
        diagnostics::enabledSystemProxyServer(*platformFacilities().registry);
    const QUrl named(QStringLiteral("http://") + server.value_or(QString()));
    const QString host = named.host();
    // QHostAddress parses numeric addresses only, so the name localhost needs its own comparison.
    const bool local = QHostAddress(host).isLoopback() || host == QLatin1String("localhost");
    // port() is -1 when the text names no port, so this refuses a missing port as well as 0.
    if (!server || !named.isValid() || named.port() <= 0 || !local) {
        writeInfoLog(QStringLiteral("speed test: proxy mode without the core's local proxy"));
        return direct;
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(named.port()));
}

} // namespace

SpeedTestTunnel &speedTestTunnel() {
    static SpeedTestTunnel tunnel{&startThroughService, &stopThroughService};
    return tunnel;
}

void AccelerationSpeedTestController::onInit() {
    setName(QStringLiteral("speed test accelerate result"));
    BasePageController::onInit();
    const ordered_json argument = jsonOfArgument(routeArguments());
    if (argument.is_object()) {
        m_isUrl = argument.value("type", std::string()) == "url";
        m_url = QString::fromStdString(argument.value("url", std::string()));
        const auto location = argument.find("location");
        if (location != argument.end() && location->is_object()) {
            // A location that cannot be parsed is only logged and the test still runs; without an
            // address, the host and port texts used later are empty.
            try {
                m_location = dropOffPointFromJson(*location);
            } catch (const std::exception &error) {
                writeInfoLog(QStringLiteral("speed test location: ") +
                             QString::fromUtf8(error.what()));
            }
        }
    }
    if (m_isUrl) {
        // Only the URL test brings up a tunnel, so only it follows the connection. The listener
        // holds a QPointer in case the controller is destroyed, and isClosed covers the time
        // between closing and destruction.
        const QPointer<AccelerationSpeedTestController> self(this);
        m_connectionSubscription =
            SessionState::instance().connectionState().listen([self](const ConnectionState &state) {
                printDebugLog(QStringLiteral("speed test connection state ") +
                              QString::number(state.state()));
                if (self && !self->isClosed())
                    self->onTestConnectionStateChanged(state.state());
            });
    }
}

void AccelerationSpeedTestController::onReady() {
    BasePageController::onReady();
    startAccelerationSpeedTest();
}

void AccelerationSpeedTestController::onClose() {
    engine::cancelSpeedTestTransfers();
    engine::cancelTcpLatency();
    endRuns();
    m_tunnelLimit.reset();
    m_phase = Phase::idle;
    // measureLineLatency tests the same flag after its wait, so whichever of the two comes first
    // dismisses the overlay and the other leaves it alone.
    if (m_overlayShown) {
        m_overlayShown = false;
        DialogHelper::dismissLoadingOverlay();
    }
    // Leaves no tunnel: one that is up stops now, one still starting stops when it is up.
    startDetached(speedTestTunnel().stop(), QStringLiteral("speed test closeConnect"));
    m_connectionSubscription.cancel();
    BasePageController::onClose();
}

QString AccelerationSpeedTestController::locationCountry() const {
    return m_location ? m_location->country.value_or(QString()) : QString();
}

QString AccelerationSpeedTestController::locationCity() const {
    return m_location ? m_location->city.value_or(QString()) : QString();
}

void AccelerationSpeedTestController::startAccelerationSpeedTest() {
    // The new number is taken before the old transfers are cancelled: a last sample they send
    // carries the old number, and applyAccelerationSample drops it.
    const int run = beginRun();
    engine::cancelSpeedTestTransfers();
    m_tunnelLimit.reset();
    setFinished(false);
    engine::resetSpeedSamples();
    m_publicSpeed = m_acceleratedSpeed = QStringLiteral("-");
    m_publicBarWidth = m_acceleratedBarWidth = 0;
    setLatencyTexts(emDash());
    m_phase = Phase::publicDownload;
    // Kept for the connection listener, which is given a state but no run number.
    m_phaseRun = run;
    startDetached(runAccelerationDownload(run, false), QStringLiteral("public download"));
}

QCoro::Task<> AccelerationSpeedTestController::runAccelerationDownload(int run, bool accelerated) {
    const QPointer<AccelerationSpeedTestController> self(this);
    const QString platform = co_await coreconfig::clientPlatformText();
    // A new run may have begun during the platform lookup; without this check the old one would go
    // on to clear the new run's samples.
    if (!self || !self->isCurrent(run))
        co_return;
    QUrl url(m_url);
    if (!m_isUrl) {
        const DropOffPointAddress *address = firstAddress(m_location);
        const QString ip = address ? address->ip.value_or(QString()) : QString();
        const QString port = address ? address->port.value_or(QString()) : QString();
        const qint64 size = engine::readSpeedTestSettings().downloadFileSize;
        // Both location downloads use the port of the first address but differ in host: the public
        // one goes to that address's ip, the accelerated one to the pickUpPoint, with the router
        // and source named in the query.
        if (!accelerated) {
            url = engine::speedTestDownloadUrl(ip, port, currentToken(), size, platform);
        } else {
            const QString entry =
                m_location ? m_location->pickUpPoint.value_or(QString()) : QString();
            const QString routerName =
                m_location ? m_location->routerName.value_or(QString()) : QString();
            const QString code = m_location ? m_location->QNodeCode.value_or(QString()) : QString();
            url = QUrl(engine::speedTestDownloadUrl(entry, port, currentToken(), size, platform)
                           .toString() +
                       QStringLiteral("&router_name=") + routerName +
                       QStringLiteral("&source_name=") + code);
        }
    }
    // The samples are shared by both downloads and read by lastSpeedText when a phase ends, so
    // each download has to start from none.
    engine::resetSpeedSamples();
    writeInfoLog(QStringLiteral("开始下载"));
    // Tells finishAcceleratedDownload whether there is a transfer to cancel. The last sample
    // clears it, and the end of the wait clears it again in case no such sample came.
    m_acceleratedDownloadRunning = accelerated;
    // Named, not a temporary of the co_await expression: GCC 12 destroys such a lambda twice,
    // and the QPointer it holds would free this controller's guard block early.
    engine::SampleHandler onSample = [self, run, accelerated](engine::SpeedSample sample) {
        if (!self)
            return;
        // Cleared before the sample is applied, because applying it can reach
        // finishAcceleratedDownload, which would otherwise cancel a transfer that has just ended.
        if (sample.done || sample.error || sample.tooSmall)
            self->m_acceleratedDownloadRunning = false;
        self->applyAccelerationSample(sample, run, accelerated);
    };
    // Only the URL test's second download runs through the tunnel; the location test reaches the
    // exit location through its entry host.
    const QNetworkProxy proxy =
        m_isUrl && accelerated ? tunnelProxy() : QNetworkProxy(QNetworkProxy::NoProxy);
    const engine::SpeedTestTimeouts timeouts;
    // Only the URL test sets a minimum size, since its file comes from the route argument; the
    // location test asks for a size itself and passes 0.
    QCoro::Task<> download = engine::timedDownload(url, std::move(onSample),
                                                   m_isUrl ? urlMinimumBytes : 0, timeouts, proxy);
    co_await download;
    if (self)
        self->m_acceleratedDownloadRunning = false;
}

void AccelerationSpeedTestController::applyAccelerationSample(const engine::SpeedSample &sample,
                                                              int run, bool accelerated) {
    if (!isCurrent(run))
        return;
    // Returns without ending the phase, so no further download starts behind a notice whose button
    // leaves the page.
    if (sample.tooSmall) {
        showSizeNotice(sample.totalBytes);
        return;
    }
    // An error sample is not shown but ends the phase as a finished one does: the speed measured
    // so far becomes the result and the test goes on.
    if (!sample.error)
        showSample(sample);
    if (sample.error || sample.done) {
        if (accelerated)
            finishAcceleratedDownload(run);
        else
            finishPublicDownload(run);
    }
}

void AccelerationSpeedTestController::showSizeNotice(qint64 totalBytes) {
    NoticeDialogRequest request;
    request.title = translateKey(QStringLiteral("warn"));
    // Counted in KB of 1024 bytes with two decimals: 1536000 bytes read as "1500.00KB".
    request.content = QStringLiteral("The current url size is ") +
                      QString::number(double(totalBytes) / 1024.0, 'f', 2) +
                      QStringLiteral("KB, please use a url with a size greater than 10MB.");
    request.tag = QStringLiteral("speedTestSizeNotice");
    // Only its button closes it, and that leaves the page.
    request.dismissible = false;
    const QPointer<AccelerationSpeedTestController> self(this);
    request.onConfirm = [self] {
        if (self && !self->isClosed())
            self->leave();
    };
    DialogHelper::showNoticeDialog(std::move(request));
}

void AccelerationSpeedTestController::finishPublicDownload(int run) {
    if (m_phase != Phase::publicDownload || m_phaseRun != run)
        return;
    // Leaving the public phase at once makes a second end of the same download return at the check
    // above, and the connection listener ignores changes during the pause.
    m_phase = Phase::pause;
    m_publicSpeed = engine::lastSpeedText(QStringLiteral("0.0"));
    setCurrentMbps(0.0);
    pauseThen(phasePause, run, [this, run] {
        setPreviousMbps(0);
        startAcceleratedPhase(run);
    });
}

void AccelerationSpeedTestController::startAcceleratedPhase(int run) {
    // The phase is set and both flags cleared before the tunnel starts, because connectTunnel and
    // the connection listener decide by them.
    m_phase = Phase::accelerated;
    m_downloadScheduled = false;
    m_acceleratedEnded = false;
    // A phase that ends before its download measured nothing, not the public speed.
    engine::resetSpeedSamples();
    if (m_isUrl)
        startDetached(connectTunnel(run), QStringLiteral("connectForSpeedTest"));
    else
        startAcceleratedDownloadLater(run);
}

void AccelerationSpeedTestController::startAcceleratedDownloadLater(int run) {
    // connectTunnel and the connection listener can both arrive here for the same tunnel. The
    // first sets m_downloadScheduled and the other returns, so only one download starts.
    if (m_downloadScheduled || m_acceleratedEnded || m_phase != Phase::accelerated)
        return;
    m_downloadScheduled = true;
    m_tunnelLimit.reset();
    pauseThen(tunnelSettlePause, run, [this, run] {
        // Tested again after the pause: a tunnel that dropped meanwhile has already ended the
        // phase, and no download may follow.
        if (m_phase == Phase::accelerated && !m_acceleratedEnded)
            startDetached(runAccelerationDownload(run, true),
                          QStringLiteral("accelerated download"));
    });
}

QCoro::Task<> AccelerationSpeedTestController::connectTunnel(int run) {
    const QPointer<AccelerationSpeedTestController> self(this);
    // Copied, so that this run's start and stop come from the same pair even if the shared one is
    // replaced during the wait.
    const SpeedTestTunnel tunnel = speedTestTunnel();
    // The limit starts before the tunnel does, so it also covers a start that does not return.
    // When it fires the phase ends, and the stale test below stops a tunnel that comes up
    // afterwards.
    m_tunnelLimit = connection::timerSource().start(tunnelStartLimit, false, [self, run] {
        if (!self || !self->isCurrent(run) || self->m_downloadScheduled)
            return;
        writeInfoLog(QStringLiteral("speed test connect timeout"));
        self->finishAcceleratedDownload(run);
    });
    const ordered_json location = m_location ? toJson(*m_location) : ordered_json(nullptr);
    const bool started = co_await tunnel.start(location);
    // self must be tested first, as the other parts read members of a controller that may be gone.
    const bool stale = !self || !self->isCurrent(run) || self->m_phase != Phase::accelerated ||
                       self->m_acceleratedEnded;
    if (stale) {
        // Nobody waits for this tunnel any more: the page left or the phase ended without it.
        if (started)
            co_await tunnel.stop();
        co_return;
    }
    if (!started) {
        self->finishAcceleratedDownload(run);
        co_return;
    }
    // If the start returns before the state is connected, nothing is scheduled here: the
    // connection listener does it later, or the limit ends the phase.
    if (SessionState::instance().connectionState().value().state() == ConnectionState::connected)
        self->startAcceleratedDownloadLater(run);
}

void AccelerationSpeedTestController::onTestConnectionStateChanged(int state) {
    // A disconnect that follows the test's own tunnel stop finds m_acceleratedEnded set and is
    // ignored.
    if (m_phase != Phase::accelerated || m_acceleratedEnded)
        return;
    if (state == ConnectionState::disconnected)
        finishAcceleratedDownload(m_phaseRun);
    else if (state == ConnectionState::connected)
        startAcceleratedDownloadLater(m_phaseRun);
}

void AccelerationSpeedTestController::finishAcceleratedDownload(int run) {
    // Four events lead here: the last sample, the start limit, a failed start and a disconnect.
    // The first one ends the phase and the others return.
    if (!isCurrent(run) || m_phase != Phase::accelerated || m_acceleratedEnded)
        return;
    // Set before the download is cancelled, so that a last sample from the cancelled transfer
    // cannot end the phase a second time.
    m_acceleratedEnded = true;
    m_tunnelLimit.reset();
    // A tunnel that dropped mid-download: what was measured is the result. A finished transfer
    // is not cancelled again.
    if (m_acceleratedDownloadRunning)
        engine::cancelSpeedTestDownload();
    m_acceleratedSpeed = engine::lastSpeedText(QStringLiteral("0.0"));
    setCurrentMbps(0.0);
    pauseThen(phasePause, run, [this, run] {
        setPreviousMbps(0);
        if (m_isUrl)
            startDetached(stopTunnelThenFinish(run), QStringLiteral("speed test closeConnect"));
        else
            startDetached(probeLocationUpstreams(run), QStringLiteral("probeLocationUpstreams"));
    });
}

QCoro::Task<> AccelerationSpeedTestController::stopTunnelThenFinish(int run) {
    const QPointer<AccelerationSpeedTestController> self(this);
    const SpeedTestTunnel tunnel = speedTestTunnel();
    // Awaited before the result, so the test is not marked finished while its tunnel is still
    // being taken down.
    co_await tunnel.stop();
    if (self && self->isCurrent(run))
        self->finishAccelerationSpeedTest();
}

QCoro::Task<> AccelerationSpeedTestController::probeLocationUpstreams(int run) {
    const QPointer<AccelerationSpeedTestController> self(this);
    const QString platform = co_await coreconfig::clientPlatformText();
    if (!self || !self->isCurrent(run))
        co_return;
    UpstreamProbeRequest request;
    const QString entry = m_location ? m_location->pickUpPoint.value_or(QString()) : QString();
    request.url = entry;
    request.token = currentToken();
    request.platform = platform;
    // One name is sent, so only the first entry of the answer is read below. A missing code goes
    // out as an empty text, not as an absent one.
    request.upstream_names = QList<std::optional<QString>>{
        m_location ? m_location->QNodeCode.value_or(QString()) : QString()};
    request.router_name = m_location ? m_location->routerName.value_or(QString()) : QString();
    const ApiResult result = co_await probeUpstreams(entry, std::move(request));
    if (!self || !self->isCurrent(run))
        co_return;
    // A probe that fails adds nothing to the delay; the latency series still runs.
    double rtt = 0;
    if (result.isSuccess() && result.data && result.data->is_object()) {
        // Without the catch, an answer of an unexpected shape would end the coroutine and the test
        // would never reach its result.
        try {
            const UpstreamProbeResult probe = upstreamProbeResultFromJson(*result.data);
            if (probe.upstream && !probe.upstream->isEmpty())
                rtt = probe.upstream->first().rtt.value_or(0);
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("upstream probe: ") + QString::fromUtf8(error.what()));
        }
    }
    co_await self->measureLineLatency(run, rtt);
}

QCoro::Task<> AccelerationSpeedTestController::measureLineLatency(int run, double rtt) {
    const QPointer<AccelerationSpeedTestController> self(this);
    m_overlayShown = true;
    DialogHelper::showLoadingOverlay();
    const DropOffPointAddress *address = firstAddress(m_location);
    const QString host = address ? address->ip.value_or(QString()) : QString();
    bool portOk = false;
    const int port =
        (address ? address->pingPort.value_or(QStringLiteral("0")) : QStringLiteral("0"))
            .toInt(&portOk);
    // A missing, unreadable or out-of-range port becomes 0: "443" gives 443, "abc" and "70000"
    // give 0. The range is tested before the cast, which would wrap 70000 to 4464.
    const quint16 pingPort = portOk && port > 0 && port <= 65535 ? quint16(port) : 0;
    const std::optional<engine::LatencyStats> stats =
        co_await engine::measureTcpLatency(host, pingPort, engine::speedTestPingTimes());
    if (!self)
        co_return;
    // Comes before the run check, because a newer run does not dismiss this overlay and returning
    // first would leave it on the screen.
    if (self->m_overlayShown) {
        self->m_overlayShown = false;
        DialogHelper::dismissLoadingOverlay();
    }
    if (!self->isCurrent(run))
        co_return;
    self->showLatency(stats, rtt);
    self->finishAccelerationSpeedTest();
}

void AccelerationSpeedTestController::finishAccelerationSpeedTest() {
    m_phase = Phase::idle;
    // The effect and the bars are worked out from the two speed texts, so both finish methods must
    // have set theirs before this runs.
    m_effect = engine::effectText(engine::accelerationEffect(m_acceleratedSpeed, m_publicSpeed));
    const engine::ResultBars bars = engine::computeResultBars(m_publicSpeed, m_acceleratedSpeed);
    m_publicBarWidth = bars.publicWidth;
    m_acceleratedBarWidth = bars.acceleratedWidth;
    // Set after the effect and the bars, so that whatever reacts to the finished state finds them
    // ready.
    setFinished(true);
    writeInfoLog(QStringLiteral("speedTestFinish"));
    writeInfoLog(QStringLiteral("publicDownloadSpeed : ") + m_publicSpeed);
    writeInfoLog(QStringLiteral("vantoDownloadSpeed : ") + m_acceleratedSpeed);
    writeInfoLog(QStringLiteral("effect : ") + m_effect);
    writeInfoLog(QStringLiteral("delay : ") + delay());
    writeInfoLog(QStringLiteral("jitter : ") + jitter());
    writeInfoLog(QStringLiteral("packetLoss : ") + packetLoss());
}

} // namespace app::pages::speedtest
