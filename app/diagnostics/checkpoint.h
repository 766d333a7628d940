#pragma once

#include "app/api/apiresult.h"
#include "app/frame/appenums.h"
#include "app/frame/clock.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <stdexcept>

namespace app::diagnostics {

// A failure that a platform channel answered with.
struct ChannelError {
    QString code;
    QString message;
    QString details;
};

// Why a check-point is sent, as the text the report carries: a text unchanged, a channel error as
// code, message and details, a request's outcome as status and message, an error as its message.
class CheckPointReason {
public:
    CheckPointReason(QString text) : m_text(std::move(text)) {}
    CheckPointReason(const char *text) : m_text(QString::fromUtf8(text)) {}
    CheckPointReason(const ChannelError &error);
    CheckPointReason(const ApiResult &result);
    CheckPointReason(const std::exception &error);

    [[nodiscard]] const QString &text() const { return m_text; }

private:
    QString m_text;
};

// The check-point of an iOS tunnel abort cannot be built on this platform.
class UnsupportedOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The check-point's content: the JSON text of the time stamp, the reason, the network interfaces,
// the system's region and the cached outbound address and country. Throws
// UnsupportedOperationError for iosTunnelAbort.
[[nodiscard]] QString buildCheckPointContent(ExceptionReportType type,
                                             const CheckPointReason &reason,
                                             const WallClock &clock = systemNow);

// Sends the check-point to the backend. Completes when the backend has answered; never throws,
// whatever the request or the content did. Callers start it and do not wait for it.
QCoro::Task<> reportCheckPoint(ExceptionReportType type, CheckPointReason reason,
                               QString extra = {});

} // namespace app::diagnostics
