/*
 * Asks WMI for the product UUID and filters out values that identify no machine. A negative query
 * result throws, while an empty answer or a placeholder gives an empty string.
 */
#include "app/frame/machineid.h"

#include "app/frame/appfiles.h"

#include "platform/wmi.h"

#include <QVariantList>

namespace app {

namespace {

// Firmware without an identifier reports all zeros or all F's.
bool isPlaceholder(const QString &id) {
    // Both flags start true and each character can only clear them: "FF-FF" keeps allF, while "0F"
    // clears both and counts as a real identifier.
    bool allZero = true;
    bool allF = true;
    for (const QChar c : id) {
        if (c == u'-')
            continue;
        allZero = allZero && c == u'0';
        allF = allF && (c == u'f' || c == u'F');
    }
    return allZero || allF;
}

} // namespace

QString queryMachineUuid() {
    const auto wmi = platform::createWmi();
    QVariantList values;
    const auto result = wmi->execQuery(QStringLiteral("select * from Win32_ComputerSystemProduct"),
                                       QStringLiteral("UUID"), &values);
    if (result < 0)
        throw FileError("the machine's identifier cannot be queried (result " +
                        std::to_string(result) + ")");
    if (values.isEmpty())
        return {};
    const QString id = values.first().toString().trimmed();
    return isPlaceholder(id) ? QString() : id;
}

} // namespace app
