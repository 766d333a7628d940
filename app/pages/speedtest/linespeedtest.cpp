/*
 * Runs a three-step test against one host: a timed download, a timed upload, then TCP latency. The
 * target comes from the chosen entry point or, with none chosen, from the proxy passed with the
 * route. A start takes a run number that is handed from step to step and checked after waits, so a
 * restart or close makes older work stop. Samples drive the sequence: a final sample or an error
 * ends a transfer and, after a pause, the next step begins. The speed samples sit in the engine,
 * not in the controller, and have to be reset between transfers.
 */
#include "app/pages/speedtest/linespeedtest.h"

#include "app/coreconfig/configgeneration.h"
#include "app/diagnostics/hostlookup.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/userstore.h"
#include "app/pages/speedtest/speedteststart.h"
#include "app/speedtest/speedtestsettings.h"
#include "app/speedtest/speedtransfers.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace app::pages::speedtest {

namespace engine = app::speedtest;
using nlohmann::ordered_json;

namespace {

// The download waits for this look-up, so the limit also bounds how long a slow resolver can hold
// up the start of a test.
constexpr std::chrono::milliseconds hostLookupLimit{5000};

bool isBlank(const std::optional<QString> &text) {
    return !text || text->isEmpty();
}

} // namespace

QCoro::Task<std::optional<QString>> lookUpHost(QString host, std::chrono::milliseconds limit) {
    if (host.isEmpty())
        co_return std::nullopt;
    const std::optional<QList<QHostAddress>> addresses =
        co_await diagnostics::lookUpHostWithin(host, limit);
    if (!addresses || addresses->isEmpty())
        co_return std::nullopt;
    co_return addresses->first().toString();
}

void LineSpeedTestController::onInit() {
    setName(QStringLiteral("speed test access"));
    BasePageController::onInit();
}

void LineSpeedTestController::onReady() {
    const ordered_json proxy = jsonOfArgument(routeArguments());
    if (proxy.is_object()) {
        // A proxy that fails to parse is only logged. m_routeProxy then stays empty, and the test
        // started below ends at the blank-host check with a toast.
        try {
            m_routeProxy = remoteProxyFromJson(proxy);
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("speed test proxy: ") + QString::fromUtf8(error.what()));
        }
    }
    startLineSpeedTest();
}

void LineSpeedTestController::onClose() {
    BasePageController::onClose();
    // Runs end before the transfers are cancelled, so a sample still delivered by a cancelled
    // transfer fails isCurrent and cannot start the next step.
    endRuns();
    engine::cancelSpeedTestTransfers();
    engine::cancelTcpLatency();
    engine::resetSpeedSamples();
}

QString LineSpeedTestController::entryCountry() const {
    return m_entryPoint ? m_entryPoint->country.value_or(QString()) : QString();
}

QString LineSpeedTestController::entryCity() const {
    return m_entryPoint ? m_entryPoint->city.value_or(QString()) : QString();
}

void LineSpeedTestController::startLineSpeedTest() {
    // The new number comes before the cancel for the same reason as in onClose: the old run must
    // already be out of date when its transfer ends.
    const int run = beginRun();
    engine::cancelSpeedTestTransfers();
    startDetached(runLineTest(run), QStringLiteral("startLineSpeedTest"));
}

QCoro::Task<> LineSpeedTestController::runLineTest(int run) {
    // The page can be closed and the controller destroyed during the wait. Test self first, since
    // isCurrent is itself a member call.
    const QPointer<LineSpeedTestController> self(this);
    co_await prepareLineTestTarget();
    if (!self || !self->isCurrent(run))
        co_return;
    startDetached(runLineDownload(run), QStringLiteral("startLineDownload"));
}

QCoro::Task<> LineSpeedTestController::prepareLineTestTarget() {
    const QPointer<LineSpeedTestController> self(this);
    writeInfoLog(QStringLiteral("speed test pick up point is ") +
                 (m_entryPoint ? jsonArgument(toJson(*m_entryPoint)) : QStringLiteral("null")));
    if (!m_entryPoint) {
        m_host = m_port = m_pingPort = m_pingHost = std::nullopt;
        if (m_routeProxy) {
            m_host = m_routeProxy->server;
            m_port = m_routeProxy->port;
            // Server and port are used as given for the transfers, but latency needs a resolved
            // address. If the look-up yields none, download and upload still run and only
            // measureLinePing reports the server unusable.
            m_pingPort = m_routeProxy->pingPort;
            std::optional<QString> pingHost =
                co_await lookUpHost(m_routeProxy->server.value_or(QString()), hostLookupLimit);
            if (!self)
                co_return;
            m_pingHost = std::move(pingHost);
        }
    } else if (m_entryPoint->ndsIpInfo && !m_entryPoint->ndsIpInfo->isEmpty()) {
        // Only the first address counts. Its ip serves both the transfers and the latency test, so
        // no look-up is needed here.
        const PickUpPointAddress &address = m_entryPoint->ndsIpInfo->first();
        m_host = m_pingHost = address.ip;
        m_port = address.port;
        m_pingPort = address.pingPort;
    }
    setFinished(false);
    engine::resetSpeedSamples();
    m_download = m_upload = QStringLiteral("-");
    setLatencyTexts(QStringLiteral("-"));
}

QCoro::Task<> LineSpeedTestController::runLineDownload(int run) {
    const QPointer<LineSpeedTestController> self(this);
    m_phase = QStringLiteral("operatorsDownload");
    m_barState = QStringLiteral("barStateStart");
    Q_EMIT stateChanged();
    if (isBlank(m_host) || isBlank(m_port)) {
        reportServerUnusable();
        co_return;
    }
    const QString platform = co_await coreconfig::clientPlatformText();
    // Besides a destroyed controller, this covers a newer run that has changed m_host and m_port
    // since the blank check above; both are dereferenced next.
    if (!self || !self->isCurrent(run))
        co_return;
    const QUrl url =
        engine::speedTestDownloadUrl(*m_host, *m_port, currentToken(),
                                     engine::readSpeedTestSettings().downloadFileSize, platform);
    // finishLineDownload reads its result back from these samples, so leftovers of an earlier
    // transfer must be gone before the first new one arrives.
    engine::resetSpeedSamples();
    writeInfoLog(QStringLiteral("开始下载"));
    // The handler and the transfer are named: GCC 12 destroys a lambda temporary of a co_await
    // expression twice, which unbalances the QPointer it holds.
    engine::SampleHandler onSample = [self, run](engine::SpeedSample sample) {
        if (self)
            self->applyLineSample(sample, run, true);
    };
    QCoro::Task<> download = engine::timedDownload(url, std::move(onSample));
    co_await download;
}

void LineSpeedTestController::applyLineSample(const engine::SpeedSample &sample, int run,
                                              bool download) {
    if (!isCurrent(run))
        return;
    // An error sample carries no speed to show, but it ends the transfer just as a final one does.
    // A failed download therefore still leads on to the upload, with the last speed recorded
    // before the error as its result.
    if (!sample.error) {
        m_sampleIntervalMs = sample.intervalMs;
        showSample(sample);
    }
    if (sample.error || sample.done) {
        if (download)
            finishLineDownload(run);
        else
            finishLineUpload(run);
    }
}

void LineSpeedTestController::finishLineDownload(int run) {
    writeInfoLog(QStringLiteral("下载结束"));
    m_barState = QStringLiteral("barStateFinish");
    m_download = engine::lastSpeedText(QStringLiteral("-"));
    setCurrentMbps(0.0);
    // The upload starts from this callback, not from the sample handler, which leaves the finished
    // bar on screen for phasePause.
    pauseThen(phasePause, run, [this, run] {
        setPreviousMbps(0);
        m_phase = QStringLiteral("operatorsUpload");
        Q_EMIT stateChanged();
        if (isBlank(m_host) || isBlank(m_port)) {
            reportServerUnusable();
            return;
        }
        startDetached(runLineUpload(run), QStringLiteral("startLineUpload"));
    });
}

QCoro::Task<> LineSpeedTestController::runLineUpload(int run) {
    const QPointer<LineSpeedTestController> self(this);
    const QString platform = co_await coreconfig::clientPlatformText();
    if (!self || !self->isCurrent(run))
        co_return;
    const QString filePath = co_await engine::speedTestUploadFilePath();
    // Checked again because this second wait is another chance for the page to close or the test
    // to restart.
    if (!self || !self->isCurrent(run))
        co_return;
    const QUrl url = engine::speedTestUploadUrl(*m_host, *m_port, currentToken(), platform);
    writeInfoLog(QStringLiteral("开始上传"));
    engine::resetSpeedSamples();
    engine::SampleHandler onSample = [self, run](engine::SpeedSample sample) {
        if (self)
            self->applyLineSample(sample, run, false);
    };
    QCoro::Task<> upload = engine::timedUpload(url, engine::readSpeedTestSettings().uploadFileSize,
                                               filePath, std::move(onSample));
    co_await upload;
}

void LineSpeedTestController::finishLineUpload(int run) {
    m_barState = QStringLiteral("barStateFinish");
    m_upload = engine::lastSpeedText(QStringLiteral("-"));
    setCurrentMbps(0.0);
    // The latency step sets no phase of its own, so m_phase stays "operatorsUpload" until a new
    // run begins its download.
    pauseThen(phasePause, run, [this, run] {
        setPreviousMbps(0);
        startDetached(measureLinePing(run), QStringLiteral("measureLinePing"));
    });
}

QCoro::Task<> LineSpeedTestController::measureLinePing(int run) {
    const QPointer<LineSpeedTestController> self(this);
    bool portOk = false;
    const int port = m_pingPort ? m_pingPort->toInt(&portOk) : 0;
    // Parsing alone is not enough: "abc" clears portOk, while "70000" parses but would wrap to
    // 4464 in the quint16 cast below. A missing port leaves portOk false.
    if (isBlank(m_pingHost) || !portOk || port <= 0 || port > 65535) {
        reportServerUnusable();
        co_return;
    }
    const std::optional<engine::LatencyStats> stats = co_await engine::measureTcpLatency(
        *m_pingHost, quint16(port), engine::speedTestPingTimes());
    if (!self || !self->isCurrent(run))
        co_return;
    // Nothing of this flow is on screen to close: the series runs without the overlay.
    showLatency(stats);
    // Reached only when all three steps have run; until then changeEntryPoint ignores requests.
    setFinished(true);
    writeInfoLog(QStringLiteral("speedTestFinish"));
    writeInfoLog(QStringLiteral("downloadSpeed : ") + m_download);
    writeInfoLog(QStringLiteral("uploadSpeed : ") + m_upload);
    writeInfoLog(QStringLiteral("delay : ") + delay());
    writeInfoLog(QStringLiteral("jitter : ") + jitter());
    writeInfoLog(QStringLiteral("packetLoss : ") + packetLoss());
}

void LineSpeedTestController::reportServerUnusable() {
    startDetached(DialogHelper::showToast(translateKey(QStringLiteral("serverCannotBeUsedSpeed"))),
                  QStringLiteral("serverCannotBeUsedSpeed"));
}

void LineSpeedTestController::changeEntryPoint() {
    // m_choosing stays set while the list is open, so a second tap cannot open it twice.
    if (!finished() || m_choosing)
        return;
    startDetached(chooseEntryPoint(), QStringLiteral("changeEntryPoint"));
}

QCoro::Task<> LineSpeedTestController::chooseEntryPoint() {
    const ControllerGuard<LineSpeedTestController> self(this);
    m_choosing = true;
    const QVariant result =
        co_await Navigator::instance().openRoute(QString::fromLatin1(routes::pickUpPointList));
    if (!self)
        co_return;
    // Cleared before the result is examined, so that leaving the list without a choice still
    // allows it to be opened again.
    m_choosing = false;
    const ordered_json json = jsonOfArgument(result);
    // Without an object as result, the current entry point and the figures on screen stay as they
    // are and no test starts.
    if (!json.is_object())
        co_return;
    // From here on the choice takes precedence over the route's proxy, which prepareLineTestTarget
    // uses only while m_entryPoint is empty.
    m_entryPoint = pickUpPointFromJson(json);
    Q_EMIT stateChanged();
    startLineSpeedTest();
}

} // namespace app::pages::speedtest
