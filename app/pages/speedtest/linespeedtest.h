#pragma once

#include "app/api/models/records.h"
#include "app/pages/speedtest/speedtestrun.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::pages::speedtest {

// "/speedTestAccess": download, upload and TCP latency of one entry point, by default the
// entry configuration's default proxy, or the one chosen on "/pickUpPointList".
class LineSpeedTestController : public SpeedTestRunController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString barState READ barState NOTIFY stateChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(int sampleIntervalMs READ sampleIntervalMs NOTIFY stateChanged)
    Q_PROPERTY(QString download READ download NOTIFY stateChanged)
    Q_PROPERTY(QString upload READ upload NOTIFY stateChanged)
    Q_PROPERTY(bool hasEntryPoint READ hasEntryPoint NOTIFY stateChanged)
    Q_PROPERTY(QString entryCountry READ entryCountry NOTIFY stateChanged)
    Q_PROPERTY(QString entryCity READ entryCity NOTIFY stateChanged)

public:
    void onInit() override;
    // Takes the route's proxy and starts; it logs no "open " line.
    void onReady() override;
    void onClose() override;

    [[nodiscard]] QString barState() const { return m_barState; }
    [[nodiscard]] QString phase() const { return m_phase; }
    [[nodiscard]] int sampleIntervalMs() const { return m_sampleIntervalMs; }
    [[nodiscard]] QString download() const { return m_download; }
    [[nodiscard]] QString upload() const { return m_upload; }
    [[nodiscard]] bool hasEntryPoint() const { return m_entryPoint.has_value(); }
    [[nodiscard]] QString entryCountry() const;
    [[nodiscard]] QString entryCity() const;
    [[nodiscard]] const std::optional<PickUpPoint> &entryPoint() const { return m_entryPoint; }

    // Also "testAgain" and the start after a new entry point.
    Q_INVOKABLE void startLineSpeedTest();
    // Only once the test is finished: the entry-point list, and a new test with its choice.
    Q_INVOKABLE void changeEntryPoint();

private:
    QCoro::Task<> runLineTest(int run);
    QCoro::Task<> prepareLineTestTarget();
    QCoro::Task<> runLineDownload(int run);
    QCoro::Task<> runLineUpload(int run);
    QCoro::Task<> measureLinePing(int run);
    QCoro::Task<> chooseEntryPoint();
    void finishLineDownload(int run);
    void finishLineUpload(int run);
    void applyLineSample(const app::speedtest::SpeedSample &sample, int run, bool download);
    void reportServerUnusable();

    std::optional<RemoteProxy> m_routeProxy;
    std::optional<PickUpPoint> m_entryPoint;
    std::optional<QString> m_host, m_pingHost, m_port, m_pingPort;
    QString m_barState = QStringLiteral("barStateStart");
    QString m_phase = QStringLiteral("operatorsDownload");
    int m_sampleIntervalMs = 0;
    QString m_download = QStringLiteral("-");
    QString m_upload = QStringLiteral("-");
    bool m_choosing = false;
};

// The first address of `host` (an address literal is its own), none when there is none or the
// look-up takes longer than `limit`.
QCoro::Task<std::optional<QString>> lookUpHost(QString host, std::chrono::milliseconds limit);

} // namespace app::pages::speedtest
