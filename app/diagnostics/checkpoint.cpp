/*
 * Describes a failure and the machine it happened on, and posts both to the backend. The caller's
 * failure becomes plain text in a CheckPointReason, buildCheckPointContent puts that text into a
 * JSON object with the surroundings, and reportCheckPoint adds the device and account fields
 * before sending.
 */
#include "app/diagnostics/checkpoint.h"

#include "app/api/backendapi.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"

#include <QLocale>
#include <QUuid>

namespace app::diagnostics {

namespace {

using nlohmann::ordered_json;

// The region of the system's locale, with the withdrawn codes read as their successors.
QString systemRegionCode() {
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory)
        return QStringLiteral("unknown");
    const QString code = QLocale::territoryToCode(territory);
    if (code.isEmpty())
        return QStringLiteral("unknown");
    static const QHash<QString, QString> replaced{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")}};
    // A code outside the table is its own default: ZR gives CD, while FR stays FR.
    return replaced.value(code, code);
}

// toStdString encodes as UTF-8, which dump requires of the strings it writes.
std::string utf8(const QString &text) {
    return text.toStdString();
}

} // namespace

CheckPointReason::CheckPointReason(const ChannelError &error)
    : m_text(error.code + u' ' + error.message + u' ' + error.details) {}

// A missing status is written as the word null, so the message "timeout" alone reads "null
// timeout".
CheckPointReason::CheckPointReason(const ApiResult &result)
    : m_text(result.status.value_or(QStringLiteral("null")) + u' ' + result.message) {}

CheckPointReason::CheckPointReason(const std::exception &error)
    : m_text(QString::fromUtf8(error.what())) {}

QString buildCheckPointContent(ExceptionReportType type, const CheckPointReason &reason,
                               const WallClock &clock) {
    // Refused before anything is read. Inside reportCheckPoint the throw ends in its catch, so
    // nothing is posted.
    if (type == ExceptionReportType::iosTunnelAbort)
        throw UnsupportedOperationError(
            "iOS 加速进程异常退出需要获取 VPN 进程的数据，在原生 Tunnel 进程进行");
    // Only the cache is read: fetchIpInfo sends a check-point itself when it fails, so fetching
    // here would lead back into this code.
    const auto cached = readCachedIpInfo();
    const qint64 timestamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
    ordered_json content = ordered_json::object();
    content["timestamp"] = std::to_string(timestamp);
    content["reason"] = utf8(reason.text());
    content["currentInterface"] = utf8(networkInterfaceNames().join(u','));
    content["countryCode"] = utf8(systemRegionCode());
    content["ipInfoAddress"] = utf8(cached ? cached->outIp.value_or(QStringLiteral("unknown"))
                                           : QStringLiteral("unknown"));
    content["ipInfoCountryCode"] =
        utf8(cached ? cached->countryCode.value_or(QStringLiteral("unknown"))
                    : QStringLiteral("unknown"));
    return QString::fromStdString(content.dump());
}

// The parameters are taken by value because callers drop the task: a reference to their text could
// dangle once the coroutine has suspended.
QCoro::Task<> reportCheckPoint(ExceptionReportType type, CheckPointReason reason, QString extra) {
    // Nobody waits for a check-point, so nothing may escape it.
    try {
        CheckPointRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.type = wireName(type);
        record.content = ordered_json::object();
        // Built before the first co_await, so the time stamp does not include the wait for the
        // device code. The extra text follows the closing brace, outside the JSON object.
        record.contentStr = buildCheckPointContent(type, reason) + extra;

        const auto account = currentAccountInfo();
        ExceptionReport report;
        report.deviceCode = co_await getDeviceCode();
        report.deviceName = deviceName();
        report.deviceOs = deviceOsLabel();
        report.deviceType = QStringLiteral("windows");
        report.deviceVersion = systemVersion();
        report.username = account && account->email && !account->email->isEmpty()
                              ? *account->email
                              : QStringLiteral("unknown");
        report.exception = record;
        (void)co_await ExceptionCheckPointApi::instance().postCheckPoint(report);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("checkPoint not sent: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace app::diagnostics
