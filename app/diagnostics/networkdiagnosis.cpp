/*
 * Runs four checks of the machine's network setup one after the other and, for a report, writes
 * their summary to a file, packs the logs and sends them. run() hands a callback built on the
 * DiagnosisEnvironment to check() for each row, then reads the verdicts back from the rows to log
 * and summarise them. packAndUpload() passes the archive to sendReport() in a detached task, so
 * the answer may arrive after the run, or after the object itself, is gone. Two things tie uploads
 * together: one process-wide weak pointer to the transfer under way, and the run number that tells
 * a stale answer from a current one. Coroutines that resume after an await test a QPointer before
 * they touch the object again.
 */
#include "app/diagnostics/networkdiagnosis.h"

#include "app/api/backendapi.h"
#include "app/api/connectivity.h"
#include "app/api/endpoints.h"
#include "app/api/requestpipeline.h"
#include "app/core/devicequeries.h"
#include "app/core/platformfacilities.h"
#include "app/diagnostics/logarchive.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/workerjob.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace app::diagnostics {

namespace {

using namespace std::chrono_literals;

// Keeps each row at "checking" for at least half a second, even when its decision is immediate;
// four checks in sequence thus take two seconds or more.
constexpr auto checkPause = 500ms;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The timer lives in the coroutine frame, so it lasts exactly as long as the wait, and the event
// loop keeps running meanwhile.
QCoro::Task<> waitOnEventLoop(std::chrono::milliseconds interval) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(interval);
    co_await timer;
}

// The upload of the packed logs under way, if any.
std::weak_ptr<TransferControl> &currentUpload() {
    // Weak, so it never keeps a finished transfer alive: once its last owner lets go, lock()
    // yields null and there is nothing to cancel.
    static std::weak_ptr<TransferControl> current;
    return current;
}

// Wraps a value that is already known as a task, so that synchronous checks fit the signature
// check() expects. The argument is computed before the task exists; an exception from it leaves
// the callback itself, still inside the try block of check().
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// Takes the function by value: the coroutine frame then owns a copy that stays valid across the
// suspension.
QCoro::Task<bool>
isUsableNetwork(std::function<QCoro::Task<QList<platform::ConnectivityKind>>()> connectivity) {
    co_return hasUsableNetwork(co_await connectivity());
}

QCoro::Task<QList<platform::ConnectivityKind>> connectivityOfRequests() {
    using platform::ConnectivityKind;
    const QStringList names = co_await currentConnectionKinds();
    QList<ConnectivityKind> kinds;
    // Maps the names back to kinds by comparing each kind's own name. The result follows this
    // list's order, a repeated name counts once, and a name that matches no kind is dropped.
    for (const ConnectivityKind kind :
         {ConnectivityKind::bluetooth, ConnectivityKind::wifi, ConnectivityKind::ethernet,
          ConnectivityKind::mobile, ConnectivityKind::none, ConnectivityKind::vpn,
          ConnectivityKind::other}) {
        if (names.contains(platform::connectivityKindName(kind)))
            kinds << kind;
    }
    co_return kinds;
}

} // namespace

QString formatSummaryTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    const qint64 millis = duration_cast<milliseconds>(sinceEpoch).count();
    // The microseconds below the millisecond: a time ending in .123456 s gives 123 through millis
    // and 456 here.
    const int micros = static_cast<int>(sinceEpoch.count() % 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime)
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Padded to three digits, so 7 microseconds after .123 reads ".123007"; a whole millisecond
    // keeps the short form.
    if (micros != 0)
        text +=
            QStringLiteral("%1").arg(micros < 0 ? micros + 1000 : micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::chrono::milliseconds diagnosisUploadBound(std::chrono::milliseconds base,
                                               qint64 archiveBytes) {
    // Multiplies before dividing to keep fractions of a second. 1 MiB gives 1048576 * 1000 / 16384
    // = 64000 ms, so with the five-minute base the bound is 6 min 4 s. A negative size counts as
    // zero. With that base the cap takes over above 24576000 bytes, which need 25 minutes by
    // themselves.
    const std::chrono::milliseconds sizeTerm(std::max<qint64>(0, archiveBytes) * 1000 /
                                             diagnosisUploadSlowestBytesPerSecond);
    return std::min(base + sizeTerm, diagnosisUploadLongestBound);
}

void endDiagnosisUpload() {
    // The locked pointer keeps the control alive while cancel() runs, even if the upload lets go
    // of it at that moment.
    if (const std::shared_ptr<TransferControl> upload = currentUpload().lock())
        upload->cancel();
    currentUpload().reset();
}

// The members not set here, the base bound and the clock, keep their defaults. The registry, the
// patterns and the DNS settings are fetched when a check asks for them, so each run sees their
// current values.
DiagnosisEnvironment DiagnosisEnvironment::system() {
    DiagnosisEnvironment environment;
    environment.wait = &waitOnEventLoop;
    // The connectivity check of the requests, so that the diagnosis and the requests agree.
    environment.connectivity = &connectivityOfRequests;
    environment.otherVpnPatterns = [] { return app::otherVpnAdapterPatterns(); };
    environment.isSystemProxyEnabled = [] {
        return diagnostics::isSystemProxyEnabled(*platformFacilities().registry);
    };
    environment.dnsOptions = &dnsCheckOptionsFromSettings;
    environment.upload = &uploadDiagnosisArchive;
    return environment;
}

NetworkDiagnosis::NetworkDiagnosis(bool isReport, DiagnosisEnvironment environment, QObject *parent)
    : QObject(parent), m_isReport(isReport), m_environment(std::move(environment)) {}

// Each flag means "check passed": otherVpn and proxy are true when no other VPN and no proxy was
// found.
QString NetworkDiagnosis::summaryText(std::chrono::system_clock::time_point now, bool connection,
                                      bool otherVpn, bool proxy, bool dns) {
    return QStringLiteral("Log Entry : ") + formatSummaryTime(now) +
           QStringLiteral("\nNormal network connection : ") + boolText(connection) +
           QStringLiteral("\nNo other VPN apps running : ") + boolText(otherVpn) +
           QStringLiteral("\nNo other proxy set : ") + boolText(proxy) +
           QStringLiteral("\nCorrect DNS configuration : ") + boolText(dns) + QStringLiteral("\n") +
           QString(31, QLatin1Char('-'));
}

// A check that cannot decide (the facility failed) shows as failed, so no row stays checking.
QCoro::Task<> NetworkDiagnosis::check(Reactive<QString> *row,
                                      std::function<QCoro::Task<bool>()> decide) {
    // The owner may delete the diagnosis during either await. `row` points into its state, so it
    // is just as unusable then and must not be written.
    QPointer<NetworkDiagnosis> self(this);
    row->set(DiagnosisStates::checking);
    co_await m_environment.wait(checkPause);
    if (!self)
        co_return;
    bool passed = false;
    try {
        passed = co_await decide();
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("network diagnosis check failed: ") +
                     QString::fromUtf8(error.what()));
    }
    // Reached after a failed decision as well, so the test guards both outcomes.
    if (!self)
        co_return;
    row->set(passed ? DiagnosisStates::ok : DiagnosisStates::error);
}

QCoro::Task<> NetworkDiagnosis::run() {
    // The flag is set before the first await, so a second call made while this run is suspended
    // returns here.
    if (m_running.value())
        co_return;
    QPointer<NetworkDiagnosis> self(this);
    m_running.set(true);
    // From here on the answer of an upload started by an earlier run no longer matches and is
    // dropped in sendReport().
    ++m_runNumber;
    // Clears all five rows, the upload's included, so that no result of the previous run stands
    // beside the new ones.
    for (Reactive<QString> *row : {&m_state.connection, &m_state.otherVpn, &m_state.proxy,
                                   &m_state.dns, &m_state.reportUpload})
        row->set(QString());

    // The callbacks below hold a reference into this object. That holds because check() calls them
    // only after it has seen that the object still lives.
    DiagnosisEnvironment &environment = m_environment;
    // The callback returns another function's task instead of being a coroutine itself, so its
    // captures are not needed once it has returned.
    co_await check(&m_state.connection, [&environment]() -> QCoro::Task<bool> {
        return isUsableNetwork(environment.connectivity);
    });
    if (!self)
        co_return;
    co_await check(&m_state.otherVpn, [&environment]() -> QCoro::Task<bool> {
        return answer(findOtherVpnAdapters(environment.otherVpnPatterns()).isEmpty());
    });
    if (!self)
        co_return;
    co_await check(&m_state.proxy, [&environment]() -> QCoro::Task<bool> {
        return answer(!environment.isSystemProxyEnabled());
    });
    if (!self)
        co_return;
    co_await check(&m_state.dns, [&environment]() -> QCoro::Task<bool> {
        return checkDnsState(environment.dnsOptions());
    });
    if (!self)
        co_return;

    // Read back from the rows, so a check that threw counts as not passed here too.
    const bool connection = m_state.connection.value() == DiagnosisStates::ok;
    const bool otherVpn = m_state.otherVpn.value() == DiagnosisStates::ok;
    const bool proxy = m_state.proxy.value() == DiagnosisStates::ok;
    const bool dns = m_state.dns.value() == DiagnosisStates::ok;
    writeInfoLog(QStringLiteral("Normal network connection : ") + boolText(connection));
    writeInfoLog(QStringLiteral("No other VPN apps running : ") + boolText(otherVpn));
    writeInfoLog(QStringLiteral("No other proxy set : ") + boolText(proxy));
    writeInfoLog(QStringLiteral("Correct DNS configuration : ") + boolText(dns));
    // Stamped when the checks are done, not when the run began.
    const QString summary = summaryText(m_environment.clock(), connection, otherVpn, proxy, dns);

    if (m_isReport) {
        // A summary that cannot be written is only logged; the logs are packed and sent all the
        // same.
        try {
            const QString path = co_await environmentalLogPath();
            // Off the loop: the write waits until the file is on the disk, which a busy disk makes
            // seconds.
            auto write = [summary, path] {
                writeTextFile(summary, path);
                return true;
            };
            co_await runOnWorker(std::move(write));
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("write environmental.txt failed: ") +
                         QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        co_await packAndUpload();
        if (!self)
            co_return;
    }
    // The early returns above skip this because the object, and the flag with it, no longer
    // exists.
    m_running.set(false);
}

QCoro::Task<> NetworkDiagnosis::packAndUpload() {
    QPointer<NetworkDiagnosis> self(this);
    m_state.reportUpload.set(DiagnosisStates::checking);
    // Ends the older upload before the packing starts, so it does not go on during that time.
    endDiagnosisUpload();
    PackedLogs packed;
    try {
        const auto now = m_environment.clock();
        const qint64 millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        packed = co_await packDiagnosisLogs(QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime));
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("pack diagnosis logs failed: ") +
                     QString::fromUtf8(error.what()));
        if (self)
            m_state.reportUpload.set(DiagnosisStates::error);
        // Without an archive there is nothing to send: the row shows the error and no transfer is
        // registered.
        co_return;
    }
    if (!self)
        co_return;
    // Another diagnosis may have started its upload while this one packed: that one ends too.
    endDiagnosisUpload();
    // The size must be read here, before `packed` is moved into the task below.
    const auto transfer = std::make_shared<TransferControl>(
        diagnosisUploadBound(m_environment.uploadBaseBound, packed.bytes.size()));
    // Registered before the upload starts, so endDiagnosisUpload() can reach it from its first
    // moment.
    currentUpload() = transfer;
    // The run ends while the upload is in flight; its answer only reaches a diagnosis that lives.
    startDetached(sendReport(self, m_runNumber, m_environment.upload, std::move(packed), transfer),
                  QStringLiteral("uploadDiagnosisZip"));
}

// Static, with every argument held by value: the task can outlive the diagnosis, and only `target`
// leads back to it.
QCoro::Task<> NetworkDiagnosis::sendReport(QPointer<NetworkDiagnosis> target, quint64 runNumber,
                                           decltype(DiagnosisEnvironment::upload) upload,
                                           PackedLogs logs,
                                           std::shared_ptr<TransferControl> transfer) {
    const bool accepted = co_await upload(logs.name, logs.bytes, transfer);
    // A later run ("testAgain") shows its own upload, not this one.
    if (!target || target->m_runNumber != runNumber)
        co_return;
    target->m_state.reportUpload.set(accepted ? DiagnosisStates::ok : DiagnosisStates::error);
    Q_EMIT target->uploadFinished(accepted);
}

// The device code is awaited first; the archive and the transfer control are then moved into the
// request.
QCoro::Task<bool> uploadDiagnosisArchive(QString name, QByteArray bytes,
                                         std::shared_ptr<TransferControl> transfer) {
    const QString device = co_await getDeviceCode();
    const ApiResult result =
        co_await uploadDiagnosisLog(std::move(name), device, std::move(bytes), std::move(transfer));
    co_return result.isSuccess();
}

} // namespace app::diagnostics
