#pragma once

#include "app/frame/userstore.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace app::speedtest {

// The company's speed-test settings; a missing block or key, or a value that is not a
// non-negative integer, reads as 0.
struct SpeedTestSettings {
    qint64 downloadFileSize = 0;
    int pingTimes = 0;
    qint64 uploadFileSize = 0;
};

[[nodiscard]] SpeedTestSettings
readSpeedTestSettings(const UserStore &store = UserStore::instance());
[[nodiscard]] int speedTestPingTimes();

// "https://<host>:<port>/speedtest/v2?token=…&download_file_size=…&platform=…", joined as text.
[[nodiscard]] QUrl speedTestDownloadUrl(const QString &host, const QString &port,
                                        const QString &token, qint64 downloadFileSize,
                                        const QString &platform);
// The same path with only the platform after the token.
[[nodiscard]] QUrl speedTestUploadUrl(const QString &host, const QString &port,
                                      const QString &token, const QString &platform);

// The file the upload sends: the data directory and "speedTest.text".
QCoro::Task<QString> speedTestUploadFilePath();

// True for "-" and for texts whose number is 0.
[[nodiscard]] bool isEmptySpeed(const QString &speed);
// The speed-up of `accelerated` over `plain` in percent: 0 without an accelerated speed, 100
// without a plain one.
[[nodiscard]] double accelerationEffect(const QString &accelerated, const QString &plain);
// The effect with no decimals; a rounded -0 shows as 0.
[[nodiscard]] QString effectText(double effect);

struct ResultBars {
    double publicWidth = 0;
    double acceleratedWidth = 0;
    bool operator==(const ResultBars &) const = default;
};
inline constexpr double fullBarWidth = 180;
// The longer of the two bars is full; the other in proportion.
[[nodiscard]] ResultBars computeResultBars(const QString &publicSpeed,
                                           const QString &acceleratedSpeed);

} // namespace app::speedtest
