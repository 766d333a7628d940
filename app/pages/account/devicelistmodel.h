#pragma once

#include "app/pages/account/signeddevices.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace app::accountpages {

// The rows of a device list. The view makes a row only for the devices in sight, and a row's
// texts are formed only then.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a devices page's controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        // The elapsed part of "loggedTime"; empty when the backend gave no time.
        ElapsedRole,
        DeviceIdRole,
        IsCurrentRole,
        IsOnlineRole,
        CanUnbindRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setDevices(std::vector<SignedInDevice> devices);
    [[nodiscard]] const std::vector<SignedInDevice> &devices() const { return m_devices; }
    [[nodiscard]] int count() const { return int(m_devices.size()); }

Q_SIGNALS:
    void countChanged();

private:
    std::vector<SignedInDevice> m_devices;
};

} // namespace app::accountpages
