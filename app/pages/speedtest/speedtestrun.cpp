/*
 * Keeps the state a running speed test shows and guards its delayed steps. beginRun hands out a
 * number that the run passes to its later steps; starting or ending a run raises the counter, so a
 * step with an older number is stopped by isCurrent. The setters emit stateChanged without
 * comparing the old value.
 */
#include "app/pages/speedtest/speedtestrun.h"

#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"

#include <QPointer>

namespace app::pages::speedtest {

void SpeedTestRunController::confirmLeaveSpeedTest() {
    if (m_finished) {
        leave();
        return;
    }
    // The buttons close this dialog by its id: a dialog or overlay opened meanwhile stays.
    DialogOptions options;
    options.kind = QStringLiteral("confirm");
    options.properties.insert(QStringLiteral("title"), translateKey(QStringLiteral("warn")));
    options.properties.insert(QStringLiteral("content"),
                              translateKey(QStringLiteral("speedIsBeingMeasuredDoYouWantToExit")));
    // The buttons need the id before showDialog has returned it, so they share an int that is
    // filled in afterwards.
    auto id = std::make_shared<int>(0);
    const QPointer<SpeedTestRunController> self(this);
    options.buttons = {[id] { DialogService::instance().closeDialog(*id); },
                       [id, self] {
                           DialogService::instance().closeDialog(*id);
                           // The dialog does not keep the page alive: a page that is gone or
                           // closed by now must not go back again.
                           if (self && !self->isClosed())
                               self->leave();
                       }};
    *id = DialogService::instance().showDialog(std::move(options));
}

void SpeedTestRunController::leave() {
    app::goBack();
}

int SpeedTestRunController::beginRun() {
    m_pause.reset();
    return ++m_run;
}

void SpeedTestRunController::endRuns() {
    m_pause.reset();
    ++m_run;
}

void SpeedTestRunController::pauseThen(std::chrono::milliseconds interval, int run,
                                       std::function<void()> step) {
    if (!isCurrent(run))
        return;
    const QPointer<SpeedTestRunController> self(this);
    // The new handle replaces the old one, so a run has one pause waiting at a time. The run is
    // checked again when the timer fires, as it may have ended meanwhile.
    m_pause = connection::timerSource().start(interval, false, [self, run, step] {
        if (!self || !self->isCurrent(run))
            return;
        step();
    });
}

void SpeedTestRunController::showSample(const app::speedtest::SpeedSample &sample) {
    // The old speed moves over first: after samples of 10 and 25, previous is 10 and current 25.
    // setCurrentMbps leaves the previous speed and the shared list alone.
    m_previousMbps = m_currentMbps;
    m_currentMbps = sample.mbps;
    app::speedtest::speedSamples().append(m_currentMbps);
    Q_EMIT stateChanged();
}

void SpeedTestRunController::setCurrentMbps(double mbps) {
    m_currentMbps = mbps;
    Q_EMIT stateChanged();
}

void SpeedTestRunController::setPreviousMbps(double mbps) {
    m_previousMbps = mbps;
    Q_EMIT stateChanged();
}

void SpeedTestRunController::setFinished(bool finished) {
    m_finished = finished;
    Q_EMIT stateChanged();
}

void SpeedTestRunController::showLatency(const std::optional<app::speedtest::LatencyStats> &stats,
                                         double extraMs) {
    if (!stats) {
        setLatencyTexts(QStringLiteral("-"));
        return;
    }
    m_delay = QString::number(stats->delay + extraMs, 'f', 1);
    m_jitter = QString::number(double(stats->jitter), 'f', 1);
    m_packetLoss = QString::number(stats->packetLoss, 'f', 1);
    Q_EMIT stateChanged();
}

void SpeedTestRunController::setLatencyTexts(const QString &text) {
    m_delay = m_jitter = m_packetLoss = text;
    Q_EMIT stateChanged();
}

} // namespace app::pages::speedtest
