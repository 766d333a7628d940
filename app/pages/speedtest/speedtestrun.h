#pragma once

#include "app/connection/connectiontimers.h"
#include "app/frame/pagecontroller.h"
#include "app/speedtest/speedsample.h"
#include "app/speedtest/tcplatency.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::pages::speedtest {

// What both running speed tests share: the live speed for the gauge, the latency results, the
// finished flag, the leave question and the pauses between phases. Each run has its number; a
// step of an older run, or of a closed page, does nothing, and the close hook stops the pause
// that is waiting.
class SpeedTestRunController : public BasePageController {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double currentMbps READ currentMbps NOTIFY stateChanged)
    Q_PROPERTY(double previousMbps READ previousMbps NOTIFY stateChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY stateChanged)
    Q_PROPERTY(QString delay READ delay NOTIFY stateChanged)
    Q_PROPERTY(QString jitter READ jitter NOTIFY stateChanged)
    Q_PROPERTY(QString packetLoss READ packetLoss NOTIFY stateChanged)

public:
    static constexpr std::chrono::milliseconds phasePause{2500};

    [[nodiscard]] double currentMbps() const { return m_currentMbps; }
    [[nodiscard]] double previousMbps() const { return m_previousMbps; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] QString delay() const { return m_delay; }
    [[nodiscard]] QString jitter() const { return m_jitter; }
    [[nodiscard]] QString packetLoss() const { return m_packetLoss; }

    // The title bar's back: asks first while the test runs.
    Q_INVOKABLE void confirmLeaveSpeedTest();
    // Leaves without asking.
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void stateChanged();

protected:
    // A new run: the older run's steps and its pause end here.
    int beginRun();
    // Ends the current run without a new one (the close hook).
    void endRuns();
    [[nodiscard]] bool isCurrent(int run) const { return run == m_run && !isClosed(); }
    // Runs `step` after `interval` on the timer source if the run is still current.
    void pauseThen(std::chrono::milliseconds interval, int run, std::function<void()> step);

    // A sample's speed on the gauge and in the shared list.
    void showSample(const app::speedtest::SpeedSample &sample);
    void setCurrentMbps(double mbps);
    void setPreviousMbps(double mbps);
    void setFinished(bool finished);
    // The latency texts; `extraMs` is added to the delay. Without a series all three read "-".
    void showLatency(const std::optional<app::speedtest::LatencyStats> &stats, double extraMs = 0);
    void setLatencyTexts(const QString &text);

private:
    double m_currentMbps = 0;
    double m_previousMbps = 0;
    bool m_finished = false;
    QString m_delay = QStringLiteral("-");
    QString m_jitter = QStringLiteral("-");
    QString m_packetLoss = QStringLiteral("-");
    int m_run = 0;
    std::unique_ptr<connection::TimerHandle> m_pause;
};

} // namespace app::pages::speedtest
