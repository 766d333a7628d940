/*
 * Checks and filters the text of the DNS and port fields without keeping state between calls.
 * Ports pass two stages: formatPortText works during editing and still lets an empty text or 0
 * through, while usablePort is the stricter test that yields a number.
 */
#include "app/pages/settings/networkinputs.h"

#include "app/locations/customrules.h"

#include <QRegularExpression>

namespace app::settingspages {

namespace {

bool matchesWhole(const QRegularExpression &expression, const QString &text) {
    // hasMatch accepts a match anywhere in the text, so each pattern passed here must carry its
    // own ^ and $.
    return expression.match(text).hasMatch();
}

} // namespace

bool isValidCustomDns(const QString &text) {
    static const QRegularExpression ipv4Shape(QStringLiteral(R"(^(\d{1,3}\.){3}\d{1,3}$)"));
    static const QRegularExpression https(QStringLiteral("^https") +
                                          QStringLiteral(R"(://[a-zA-Z0-9.-]+(:\d+)?/.*$)"));
    static const QRegularExpression tls(
        QStringLiteral(R"(^tls://([a-zA-Z0-9][-a-zA-Z0-9]*\.)+[a-zA-Z]{2,}$)"));
    // The shape alone would let "999.1.1.1" become a name server at the next connect.
    if (matchesWhole(ipv4Shape, text))
        return locations::isValidIpv4(text);
    return matchesWhole(https, text) || matchesWhole(tls, text);
}

QString formatPortText(const QString &previous, const QString &next) {
    QString digits;
    for (const QChar c : next) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits.isEmpty())
        return digits;
    bool ok = false;
    const int value = digits.toInt(&ok);
    // toInt also fails on overflow, so "99999999999" falls back to the previous text just as
    // "65536" does.
    return ok && value >= 0 && value <= 65535 ? digits : previous;
}

std::optional<int> usablePort(const QString &text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

} // namespace app::settingspages
