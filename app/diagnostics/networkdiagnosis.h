#pragma once

#include "app/api/httpclient.h"
#include "app/diagnostics/logarchive.h"
#include "app/diagnostics/networkchecks.h"
#include "app/frame/clock.h"
#include "app/frame/reactive.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace app::diagnostics {

// The texts a diagnosis row shows; empty before the row has run.
namespace DiagnosisStates {
inline const QString checking = QStringLiteral("state_checking");
inline const QString ok = QStringLiteral("state_ok");
inline const QString error = QStringLiteral("state_error");
} // namespace DiagnosisStates

// The bound of an upload of the packed logs grows with the archive: a base for setting up and
// answering, plus the archive at the pace of a poor uplink (16 KiB/s), so that the users on slow
// links, who are the ones who run a diagnosis, get their report through. It never exceeds the
// longest bound: two full log tails, some 16 MiB, end by then however slowly the peer reads.
inline constexpr std::chrono::milliseconds diagnosisUploadBaseBound = std::chrono::minutes(5);
inline constexpr qint64 diagnosisUploadSlowestBytesPerSecond = 16 * 1024;
inline constexpr std::chrono::milliseconds diagnosisUploadLongestBound = std::chrono::minutes(30);

// The bound of the whole transfer of an archive of `archiveBytes` bytes.
[[nodiscard]] std::chrono::milliseconds diagnosisUploadBound(std::chrono::milliseconds base,
                                                             qint64 archiveBytes);

// Ends the upload of the packed logs that is under way, whichever diagnosis started it.
void endDiagnosisUpload();

struct DiagnosisState {
    Reactive<QString> connection;
    Reactive<QString> otherVpn;
    Reactive<QString> proxy;
    Reactive<QString> dns;
    Reactive<QString> reportUpload;
};

// What a run asks of the machine, replaceable as a whole by tests.
struct DiagnosisEnvironment {
    // The pause each check makes before it decides.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
    std::function<QCoro::Task<QList<platform::ConnectivityKind>>()> connectivity;
    std::function<QStringList()> otherVpnPatterns;
    std::function<bool()> isSystemProxyEnabled;
    std::function<DnsCheckOptions()> dnsOptions;
    // Sends the packed logs under the transfer's control; answers whether the backend took them.
    std::function<QCoro::Task<bool>(QString name, QByteArray bytes,
                                    std::shared_ptr<TransferControl> transfer)>
        upload;
    // The part of an upload's bound that does not grow with the archive.
    std::chrono::milliseconds uploadBaseBound = diagnosisUploadBaseBound;
    WallClock clock = systemNow;

    // The platform's facilities, the settings and the backend.
    static DiagnosisEnvironment system();
};

// One diagnosis of the machine's network setup: the four checks in order, then, with a report,
// the summary in environmental.txt and the logs packed and sent. A report ends the upload of any
// report before it, so uploads never stack up.
class NetworkDiagnosis : public QObject {
    Q_OBJECT
public:
    NetworkDiagnosis(bool isReport, DiagnosisEnvironment environment, QObject *parent = nullptr);

    [[nodiscard]] DiagnosisState &state() { return m_state; }
    [[nodiscard]] Reactive<bool> &running() { return m_running; }
    [[nodiscard]] bool isReport() const { return m_isReport; }

    // One run; does nothing while a run is in progress. The upload of the report goes on after
    // the run has ended.
    QCoro::Task<> run();

    // "Log Entry : <local time>" and the four results, as written to environmental.txt.
    [[nodiscard]] static QString summaryText(std::chrono::system_clock::time_point now,
                                             bool connection, bool otherVpn, bool proxy, bool dns);

Q_SIGNALS:
    // The upload of a report has ended either way.
    void uploadFinished(bool accepted);

private:
    QCoro::Task<> check(Reactive<QString> *row, std::function<QCoro::Task<bool>()> decide);
    QCoro::Task<> packAndUpload();
    static QCoro::Task<> sendReport(QPointer<NetworkDiagnosis> target, quint64 runNumber,
                                    decltype(DiagnosisEnvironment::upload) upload, PackedLogs logs,
                                    std::shared_ptr<TransferControl> transfer);

    bool m_isReport;
    DiagnosisEnvironment m_environment;
    DiagnosisState m_state;
    Reactive<bool> m_running{false};
    // Counts the runs: an upload's answer belongs to the run that sent it.
    quint64 m_runNumber = 0;
};

// A local time as "2024-05-06 07:08:09.123", three more digits when the microseconds are not zero.
[[nodiscard]] QString formatSummaryTime(std::chrono::system_clock::time_point time);

// Sends the packed logs with their name, device code and MD5 under the transfer's control;
// answers the backend's yes.
QCoro::Task<bool> uploadDiagnosisArchive(QString name, QByteArray bytes,
                                         std::shared_ptr<TransferControl> transfer);

} // namespace app::diagnostics
