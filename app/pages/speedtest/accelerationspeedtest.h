#pragma once

#include "app/api/models/records.h"
#include "app/frame/reactive.h"
#include "app/pages/speedtest/speedtestrun.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::pages::speedtest {

// How the URL test brings the tunnel up and down: through the service client by default.
struct SpeedTestTunnel {
    // True once the tunnel is up.
    std::function<QCoro::Task<bool>(nlohmann::ordered_json location)> start;
    std::function<QCoro::Task<>()> stop;
};
[[nodiscard]] SpeedTestTunnel &speedTestTunnel();

// "/speedTestAccelerateResult": a download over the plain internet against the same download
// through an exit location, then, for a location test, the latency to it.
class AccelerationSpeedTestController : public SpeedTestRunController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(bool isUrlTest READ isUrlSpeedTest CONSTANT)
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(QString locationCountry READ locationCountry CONSTANT)
    Q_PROPERTY(QString locationCity READ locationCity CONSTANT)
    Q_PROPERTY(QString publicSpeed READ publicSpeed NOTIFY stateChanged)
    Q_PROPERTY(QString acceleratedSpeed READ acceleratedSpeed NOTIFY stateChanged)
    Q_PROPERTY(double publicBarWidth READ publicBarWidth NOTIFY stateChanged)
    Q_PROPERTY(double acceleratedBarWidth READ acceleratedBarWidth NOTIFY stateChanged)
    Q_PROPERTY(QString effect READ effect NOTIFY stateChanged)

public:
    // The URL test's tunnel has this long to come up before the accelerated phase ends empty.
    static constexpr std::chrono::milliseconds tunnelStartLimit{30000};
    static constexpr std::chrono::milliseconds tunnelSettlePause{5000};
    // A URL test needs a file of at least 10 MiB.
    static constexpr qint64 urlMinimumBytes = 10485760;

    void onInit() override;
    void onReady() override;
    void onClose() override;

    [[nodiscard]] bool isUrlSpeedTest() const { return m_isUrl; }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] QString locationCountry() const;
    [[nodiscard]] QString locationCity() const;
    [[nodiscard]] QString publicSpeed() const { return m_publicSpeed; }
    [[nodiscard]] QString acceleratedSpeed() const { return m_acceleratedSpeed; }
    [[nodiscard]] double publicBarWidth() const { return m_publicBarWidth; }
    [[nodiscard]] double acceleratedBarWidth() const { return m_acceleratedBarWidth; }
    [[nodiscard]] QString effect() const { return m_effect; }
    [[nodiscard]] const std::optional<DropOffPoint> &location() const { return m_location; }

    // Also "testAgain".
    Q_INVOKABLE void startAccelerationSpeedTest();

private:
    enum class Phase { idle, publicDownload, pause, accelerated };

    QCoro::Task<> runAccelerationDownload(int run, bool accelerated);
    void applyAccelerationSample(const app::speedtest::SpeedSample &sample, int run,
                                 bool accelerated);
    void finishPublicDownload(int run);
    void startAcceleratedPhase(int run);
    void startAcceleratedDownloadLater(int run);
    QCoro::Task<> connectTunnel(int run);
    void onTestConnectionStateChanged(int state);
    void finishAcceleratedDownload(int run);
    QCoro::Task<> stopTunnelThenFinish(int run);
    QCoro::Task<> probeLocationUpstreams(int run);
    QCoro::Task<> measureLineLatency(int run, double rtt);
    void finishAccelerationSpeedTest();
    void showSizeNotice(qint64 totalBytes);

    bool m_isUrl = false;
    QString m_url;
    std::optional<DropOffPoint> m_location;
    QString m_publicSpeed = QStringLiteral("-");
    QString m_acceleratedSpeed = QStringLiteral("-");
    double m_publicBarWidth = 0;
    double m_acceleratedBarWidth = 0;
    QString m_effect;

    Phase m_phase = Phase::idle;
    int m_phaseRun = 0;
    bool m_downloadScheduled = false;
    bool m_acceleratedEnded = false;
    bool m_overlayShown = false;
    bool m_acceleratedDownloadRunning = false;
    std::unique_ptr<connection::TimerHandle> m_tunnelLimit;
    ReactiveSubscription m_connectionSubscription;
};

} // namespace app::pages::speedtest
