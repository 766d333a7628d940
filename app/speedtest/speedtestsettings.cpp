/*
 * Reads the company's speed-test numbers, builds the addresses of the two transfers and turns
 * measured speeds into the percentage and bars of a result. Speeds come in as text, and
 * isEmptySpeed decides for both calculations whether a text holds a usable speed, which keeps a
 * plain speed of zero from becoming a divisor.
 */
#include "app/speedtest/speedtestsettings.h"

#include "app/frame/appfiles.h"

namespace app::speedtest {

namespace {

qint64 nonNegativeInteger(const nlohmann::ordered_json &block, const char *key) {
    if (!block.is_object())
        return 0;
    const auto it = block.find(key);
    // A number written as 5.0 is stored as floating point, so it reads as 0 just as a text does.
    if (it == block.end() || !it->is_number_integer())
        return 0;
    const qint64 value = it->get<qint64>();
    return value > 0 ? value : 0;
}

double speedNumber(const QString &speed) {
    return isEmptySpeed(speed) ? 0 : speed.toDouble();
}

QString joinedUrl(const QString &host, const QString &port, const QString &token) {
    return QStringLiteral("https://") + host + QStringLiteral(":") + port +
           QStringLiteral("/speedtest/v2?token=") + token;
}

} // namespace

SpeedTestSettings readSpeedTestSettings(const UserStore &store) {
    SpeedTestSettings settings;
    const std::optional<CompanyConfigRecord> &company = store.companyConfig().value();
    if (!company)
        return settings;
    const auto it = company->json().find("speedTestConfig");
    if (it == company->json().end())
        return settings;
    settings.downloadFileSize = nonNegativeInteger(*it, "downloadFileSize");
    // The cap is applied before narrowing to int, so a huge value cannot overflow: 5000 gives
    // 1000.
    settings.pingTimes = int(std::min<qint64>(nonNegativeInteger(*it, "pingTimes"), 1000));
    settings.uploadFileSize = nonNegativeInteger(*it, "uploadFileSize");
    return settings;
}

int speedTestPingTimes() {
    return readSpeedTestSettings().pingTimes;
}

QUrl speedTestDownloadUrl(const QString &host, const QString &port, const QString &token,
                          qint64 downloadFileSize, const QString &platform) {
    return QUrl(joinedUrl(host, port, token) + QStringLiteral("&download_file_size=") +
                QString::number(downloadFileSize) + QStringLiteral("&platform=") + platform);
}

QUrl speedTestUploadUrl(const QString &host, const QString &port, const QString &token,
                        const QString &platform) {
    return QUrl(joinedUrl(host, port, token) + QStringLiteral("&platform=") + platform);
}

QCoro::Task<QString> speedTestUploadFilePath() {
    const QString directory = co_await resolveDataDirectory();
    co_return directory + pathSeparator() + QStringLiteral("speedTest.text");
}

bool isEmptySpeed(const QString &speed) {
    if (speed == QLatin1String("-"))
        return true;
    bool ok = false;
    const double value = speed.toDouble(&ok);
    // A text that does not parse, such as "abc", is empty as well, like "0.0".
    return !ok || value == 0;
}

double accelerationEffect(const QString &accelerated, const QString &plain) {
    // The accelerated speed is tested first, so two empty speeds give 0 and not 100.
    if (isEmptySpeed(accelerated))
        return 0;
    if (isEmptySpeed(plain))
        return 100;
    // 150 over 100 gives 50; a slower 80 over 100 gives -20.
    return (accelerated.toDouble() / plain.toDouble() - 1) * 100;
}

QString effectText(double effect) {
    const QString text = QString::number(effect, 'f', 0);
    // An effect of -0.4 rounds to "-0", which is why the text is compared and not the number.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

ResultBars computeResultBars(const QString &publicSpeed, const QString &acceleratedSpeed) {
    const double p = speedNumber(publicSpeed);
    const double a = speedNumber(acceleratedSpeed);
    // Leaves before the divisions below, where two zero speeds would give 0 / 0.
    if (p == 0 && a == 0)
        return {};
    // Speeds 50 and 100 give widths of 50 * 180 / 100 = 90 and 180. Equal speeds take the last
    // return, and both bars are full.
    if (p < a)
        return {p * fullBarWidth / a, fullBarWidth};
    return {fullBarWidth, a * fullBarWidth / p};
}

} // namespace app::speedtest
