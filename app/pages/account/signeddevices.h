#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace app::accountpages {

// One device the account is signed in on, as the devices pages show it. A field the backend
// left out reads as an empty text (false, no time), so one incomplete entry never costs the
// whole list.
struct SignedInDevice {
    bool isCurrent = false;
    QString code;
    QString deviceId;
    bool isOnline = false;
    QString name;
    QString os;
    QString type;
    std::optional<qint64> updatedAt;
    QString userUuid;

    // The backend's id as the unbind request sends it; none when it is not a decimal number, so
    // such a device cannot be unbound (it would name device 0).
    [[nodiscard]] std::optional<qint64> numericId() const;

    bool operator==(const SignedInDevice &) const = default;
};

// The devices of a "/device/list" reply body; none when the body is not a device-list envelope
// (not an object, or a data member that is not a list of objects).
[[nodiscard]] std::optional<std::vector<SignedInDevice>>
readSignedInDevices(const nlohmann::ordered_json &body);

// Marks the first device with `deviceCode` as the current one and moves it to the front; the
// others keep the order of the reply.
void putCurrentDeviceFirst(std::vector<SignedInDevice> &devices, const QString &deviceCode);

// The account's devices from the backend with the session token; none when the request fails or
// the reply does not read. Nothing is shown either way.
QCoro::Task<std::optional<std::vector<SignedInDevice>>> fetchSignedInDevices();

// Signs the listed devices out ("/base/clientUser/V2Offline", the token in the body, under the
// loading overlay). A refusal shows the backend's message as a toast and answers false.
QCoro::Task<bool> unbindDevices(QString token, QString flag, QList<qint64> deviceIds);

} // namespace app::accountpages
