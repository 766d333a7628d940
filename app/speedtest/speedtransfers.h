#pragma once

#include "app/speedtest/speedsample.h"

#include <QNetworkProxy>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace app::speedtest {

using SampleHandler = std::function<void(SpeedSample)>;

// The time-outs of one speed-test transfer: until the connection is up, while the request is
// written, and between two pieces of the reply; and the bound of the whole transfer, at which it
// ends with the speed measured so far, so that a host that never stops sending ends its phase.
struct SpeedTestTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds send{30000};
    std::chrono::milliseconds receive{30000};
    std::chrono::milliseconds phase{30000};
};

// A fresh client for one transfer, trusting the application's authorities; the caller owns it.
// It goes to the host itself unless given a proxy.
[[nodiscard]] std::unique_ptr<QNetworkAccessManager>
createSpeedTestClient(const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy));

// GET `url`, the body read and dropped, reporting samples. An announced size below
// `minimumBytes` cancels the transfer with one tooSmall report. Each transfer ends exactly once:
// one done report (also at the phase bound, with the speed so far), one error report (a failure
// or a status outside 2xx, which is never measured as a speed), or nothing when cancelled.
// `proxy` carries the request where the network to measure is a local proxy.
QCoro::Task<> timedDownload(QUrl url, SampleHandler onSample, qint64 minimumBytes = 0,
                            SpeedTestTimeouts timeouts = {},
                            QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy));

// The most an upload sends; a larger size is taken as this, with a log line.
inline constexpr qint64 maxUploadBytes = qint64(1) << 30;

// POST of `sizeBytes` zero bytes as the multipart field "files", named after the last component
// of `filePath`. The bytes are made as they are sent: no file is written, and one left at
// `filePath` is removed. The done report comes with the server's 2xx answer, so it counts the
// bytes the server took, not those queued on this machine; at the phase bound it comes with the
// bytes sent so far.
QCoro::Task<> timedUpload(QUrl url, qint64 sizeBytes, QString filePath, SampleHandler onSample,
                          SpeedTestTimeouts timeouts = {});

// Cancel the current transfer of that kind; a cancelled transfer reports nothing more.
void cancelSpeedTestDownload();
void cancelSpeedTestUpload();
void cancelSpeedTestTransfers();

} // namespace app::speedtest
