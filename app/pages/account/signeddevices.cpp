/*
 * Fetches the account's device list, converts the reply into plain SignedInDevice values, and
 * sends the request that signs chosen devices out. Fetching passes the body to
 * readSignedInDevices, which reports an unreadable reply as no value instead of throwing.
 * Reordering for display is a separate step on the finished list, and numericId supplies the form
 * of the id that unbindDevices takes.
 */
#include "app/pages/account/signeddevices.h"

#include "app/api/backendapi.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"

#include <algorithm>
#include <exception>

namespace app::accountpages {

namespace {

QString textOf(const std::optional<QString> &value) {
    return value.value_or(QString());
}

// Optional texts collapse to "" and a missing online flag to false, but updatedAt stays optional
// so that an unknown time is not mistaken for time 0.
SignedInDevice shownDevice(const DeviceEntry &entry) {
    SignedInDevice device;
    device.isCurrent = entry.isCurrent;
    device.code = textOf(entry.code.optional());
    device.deviceId = textOf(entry.deviceID.optional());
    device.isOnline = entry.isOnline.optional().value_or(false);
    device.name = textOf(entry.name.optional());
    device.os = textOf(entry.os.optional());
    device.type = textOf(entry.type.optional());
    device.updatedAt = entry.updatedAt.optional();
    device.userUuid = textOf(entry.userUuid.optional());
    return device;
}

} // namespace

// The ok flag tells a real 0 from a failed parse: "42" gives 42, while "" and "42a" give no value.
std::optional<qint64> SignedInDevice::numericId() const {
    bool ok = false;
    const qint64 id = deviceId.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// An envelope without data gives an empty list, which differs from no value: the first means no
// devices, the second an unreadable reply. Exceptions from the conversion end here, with the
// reason in the log.
std::optional<std::vector<SignedInDevice>> readSignedInDevices(const nlohmann::ordered_json &body) {
    if (!body.is_object())
        return std::nullopt;
    try {
        const DeviceListEnvelope envelope = deviceListEnvelopeFromJson(body);
        std::vector<SignedInDevice> devices;
        for (const DeviceEntry &entry : envelope.data.optional().value_or(QList<DeviceEntry>()))
            devices.push_back(shownDevice(entry));
        return devices;
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("device list unreadable: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void putCurrentDeviceFirst(std::vector<SignedInDevice> &devices, const QString &deviceCode) {
    const auto current = std::find_if(devices.begin(), devices.end(), [&](const auto &device) {
        return device.code == deviceCode;
    });
    if (current == devices.end())
        return;
    current->isCurrent = true;
    // Rotating the range up to and including the match shifts the earlier devices back by one: A,
    // B, C, D with C current becomes C, A, B, D. A swap would put A in C's old place.
    std::rotate(devices.begin(), current, current + 1);
}

QCoro::Task<std::optional<std::vector<SignedInDevice>>> fetchSignedInDevices() {
    const ApiResult result = co_await app::fetchDeviceList();
    if (!result.isSuccess() || !result.data)
        co_return std::nullopt;
    co_return readSignedInDevices(*result.data);
}

// The parameters are taken by value and moved into the request, so the caller's copies need not
// outlive the wait. The overlay goes before the result is examined, so success and refusal both
// remove it.
QCoro::Task<bool> unbindDevices(QString token, QString flag, QList<qint64> deviceIds) {
    DeviceOfflineRequest request;
    request.flag = std::move(flag);
    request.token = std::move(token);
    request.deviceIds = std::move(deviceIds);
    DialogHelper::showLoadingOverlay();
    const ApiResult result = co_await signOutDevices(std::move(request));
    // Only the overlay: the unbind's confirmation is closed already, and nothing else may go.
    DialogHelper::dismissLoadingOverlay();
    if (!result.isSuccess()) {
        DialogHelper::showToast(result.message);
        co_return false;
    }
    co_return true;
}

} // namespace app::accountpages
