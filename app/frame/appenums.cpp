/*
 * Turns stored text into a connect type and report types into their wire names.
 */
#include "app/frame/appenums.h"

namespace app {

ConnectType connectTypeFromStoredText(const QString &text) {
    const auto type = enumFromText<ConnectType>(text);
    // Unreadable text gives an empty optional, which equals neither member and so falls through to
    // smart.
    if (type == ConnectType::location || type == ConnectType::strategy)
        return *type;
    return ConnectType::smart;
}

QString wireName(ExceptionReportType type) {
    const QString name = memberName(type);
    QString wire;
    for (const QChar c : name) {
        if (c.isUpper()) {
            wire += u'_';
            wire += c.toLower();
        } else {
            wire += c;
        }
    }
    return wire;
}

} // namespace app
