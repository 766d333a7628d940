#pragma once

#include "app/frame/pagecontroller.h"
#include "app/pages/account/devicelistmodel.h"
#include "app/pages/account/signeddevices.h"

#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace app::accountpages {

// The controller of "/devices": the devices the account is signed in on, this device first, and
// the unbinding of the others. The page builds and registers it.
class DevicesController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the devices page")
    Q_PROPERTY(DeviceListModel *devices READ deviceRows CONSTANT)
    // What the skeleton draws while the first list is on its way.
    Q_PROPERTY(DeviceListModel *placeholders READ placeholders CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit DevicesController(QObject *parent = nullptr);

    [[nodiscard]] const std::vector<SignedInDevice> &devices() const { return m_rows->devices(); }
    [[nodiscard]] DeviceListModel *deviceRows() const { return m_rows; }
    [[nodiscard]] DeviceListModel *placeholders() const { return m_placeholders; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }

    // Replaces the list (this device is first already).
    void setDevices(std::vector<SignedInDevice> devices);
    void setRefreshing(bool refreshing);

    // The pull to refresh: the ring shows until the new list is stored.
    Q_INVOKABLE void refresh();
    // The row's unlink button: asks first, then signs that device out and reloads the list.
    Q_INVOKABLE void unbind(const QString &deviceId);

    void onInit() override;
    // The ready hook loads the list; the page opens without an open line.
    void onReady() override;

Q_SIGNALS:
    void devicesChanged();
    void refreshingChanged();

private:
    DeviceListModel *m_rows;
    DeviceListModel *m_placeholders;
    bool m_refreshing = false;
};

// Loads the account's devices into the controller, marking this device and putting it first;
// `completion` runs once the list is stored. A failed request leaves the list as it was and
// runs nothing.
QCoro::Task<> loadSignedInDevices(DevicesController *controller,
                                  std::function<void()> completion = {});
// Completes once a new list is stored (or the load has ended without one).
QCoro::Task<> reloadDevicesAndWait(DevicesController *controller);

// The controller of "/deviceList": the same devices, read-only, as the backend lists them.
class DeviceListController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(DeviceListModel *devices READ deviceRows CONSTANT)

public:
    explicit DeviceListController(QObject *parent = nullptr);

    [[nodiscard]] const std::vector<SignedInDevice> &devices() const { return m_rows->devices(); }
    [[nodiscard]] DeviceListModel *deviceRows() const { return m_rows; }
    // Keeps the order of the reply.
    void setDevices(std::vector<SignedInDevice> devices);

    void onInit() override;
    // The ready hook loads the list; the page opens without an open line.
    void onReady() override;

Q_SIGNALS:
    void devicesChanged();

private:
    DeviceListModel *m_rows;
};

} // namespace app::accountpages
