/*
 * Feeds QML a flat list of signed-in devices, replaced as a whole by setDevices and formatted
 * value by value when data is asked for a role.
 */
#include "app/pages/account/devicelistmodel.h"

#include "app/frame/elapsedtime.h"

namespace app::accountpages {

// A valid parent asks for the children of a row, and a flat list has none.
int DeviceListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const SignedInDevice &device = m_devices[std::size_t(index.row())];
    switch (role) {
    case NameRole:
        return device.name;
    case ElapsedRole:
        return device.updatedAt ? formatElapsedTime(*device.updatedAt) : QString();
    case DeviceIdRole:
        return device.deviceId;
    case IsCurrentRole:
        return device.isCurrent;
    case IsOnlineRole:
        return device.isOnline;
    case CanUnbindRole:
        // DevicesController::unbind tests the same two conditions before it acts, so change both
        // places together.
        return !device.isCurrent && device.numericId().has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{NameRole, "name"},           {ElapsedRole, "elapsed"},   {DeviceIdRole, "deviceId"},
            {IsCurrentRole, "isCurrent"}, {IsOnlineRole, "isOnline"}, {CanUnbindRole, "canUnbind"}};
}

// The old size is taken before the swap: replacing 3 devices by 3 others resets the model but
// sends no countChanged.
void DeviceListModel::setDevices(std::vector<SignedInDevice> devices) {
    const int before = count();
    beginResetModel();
    m_devices = std::move(devices);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace app::accountpages
