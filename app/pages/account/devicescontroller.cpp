/*
 * Loads the signed-in devices for two pages and, on one of them, unbinds a device. The ready hooks
 * and the buttons start detached coroutines, which fetch, check that the controller still lives
 * and store the result through setDevices in a DeviceListModel the controller owns. A failed fetch
 * yields no list and leaves the rows as they were. A page can close during a co_await, so
 * afterwards its controller is reached only through a guard or a QPointer.
 */
#include "app/pages/account/devicescontroller.h"

#include "app/frame/appfiles.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/userstore.h"

#include <QDateTime>

#include <algorithm>

namespace app::accountpages {

namespace {

// The flag that says the body's token is a session token.
const QString offlineFlag = QStringLiteral("xtoken");

// The ring goes off whether a list was stored or not, since loadSignedInDevices simply returns
// after a failed fetch.
QCoro::Task<> refreshDetached(QPointer<DevicesController> controller) {
    co_await reloadDevicesAndWait(controller.data());
    if (controller)
        controller->setRefreshing(false);
}

QCoro::Task<> unbindAndReload(ControllerGuard<DevicesController> controller, qint64 deviceId) {
    QList<qint64> ids;
    ids.append(deviceId);
    // The row is not removed locally: a successful unbind fetches the whole list again, and a
    // failed one leaves it as it is.
    const bool unbound = co_await unbindDevices(currentToken(), offlineFlag, ids);
    if (unbound && controller)
        co_await loadSignedInDevices(controller.get());
}

QCoro::Task<> loadDeviceList(ControllerGuard<DeviceListController> controller) {
    std::optional<std::vector<SignedInDevice>> devices = co_await fetchSignedInDevices();
    if (devices && controller)
        controller->setDevices(std::move(*devices));
}

} // namespace

QCoro::Task<> loadSignedInDevices(DevicesController *controller, std::function<void()> completion) {
    // Taken before the first co_await, because after it the raw pointer may dangle and only the
    // guard can tell.
    const ControllerGuard<DevicesController> guard(controller);
    std::optional<std::vector<SignedInDevice>> devices = co_await fetchSignedInDevices();
    if (!devices || !guard)
        co_return;
    // This suspends a second time, so the guard is tested again before the list is stored.
    const QString deviceCode = co_await getDeviceCode();
    if (!guard)
        co_return;
    putCurrentDeviceFirst(*devices, deviceCode);
    guard->setDevices(std::move(*devices));
    if (completion)
        completion();
}

QCoro::Task<> reloadDevicesAndWait(DevicesController *controller) {
    co_await loadSignedInDevices(controller);
}

DevicesController::DevicesController(QObject *parent)
    : BasePageController(parent), m_rows(new DeviceListModel(this)),
      m_placeholders(new DeviceListModel(this)) {
    SignedInDevice placeholder;
    placeholder.name = translateKey(QStringLiteral("devices"));
    // The time counts in milliseconds, so 3600 * 1000 is one hour back; five copies of this entry
    // fill the skeleton.
    placeholder.updatedAt = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    placeholder.deviceId = QStringLiteral("1");
    m_placeholders->setDevices(std::vector<SignedInDevice>(5, placeholder));
}

void DevicesController::setDevices(std::vector<SignedInDevice> devices) {
    m_rows->setDevices(std::move(devices));
    Q_EMIT devicesChanged();
}

void DevicesController::onInit() {
    BasePageController::onInit();
}

void DevicesController::onReady() {
    startDetached(loadSignedInDevices(this), QStringLiteral("loadSignedInDevices"));
}

void DevicesController::refresh() {
    // A pull during a running refresh is dropped, so one refresh runs at a time and its end alone
    // turns the ring off.
    if (m_refreshing)
        return;
    setRefreshing(true);
    startDetached(refreshDetached(QPointer<DevicesController>(this)),
                  QStringLiteral("reloadDevicesAndWait"));
}

void DevicesController::setRefreshing(bool refreshing) {
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    Q_EMIT refreshingChanged();
}

void DevicesController::unbind(const QString &deviceId) {
    const std::vector<SignedInDevice> &list = devices();
    const auto device = std::find_if(list.begin(), list.end(),
                                     [&](const auto &entry) { return entry.deviceId == deviceId; });
    // The id comes from the view and may match no row any more; the test of numericId also allows
    // the dereference below.
    if (device == list.end() || device->isCurrent || !device->numericId())
        return;
    // The number is copied out because a reload may replace the vector, and with it the found
    // device, while the question is open.
    const qint64 id = *device->numericId();
    const QPointer<DevicesController> self(this);
    DialogHelper::showConfirmDialog(
        translateKey(QStringLiteral("unbindDeviceConfirmMsg")),
        [] { DialogHelper::dismissDialog(); },
        [self, id] {
            // Comes before the test of self, so that the question closes even when the page has
            // gone meanwhile.
            DialogHelper::dismissDialog();
            if (!self)
                return;
            startDetached(unbindAndReload(ControllerGuard<DevicesController>(self.data()), id),
                          QStringLiteral("unbindDevices"));
        });
}

DeviceListController::DeviceListController(QObject *parent)
    : BasePageController(parent), m_rows(new DeviceListModel(this)) {}

void DeviceListController::setDevices(std::vector<SignedInDevice> devices) {
    m_rows->setDevices(std::move(devices));
    Q_EMIT devicesChanged();
}

void DeviceListController::onInit() {
    setName(QStringLiteral("device list"));
    BasePageController::onInit();
}

void DeviceListController::onReady() {
    startDetached(loadDeviceList(ControllerGuard<DeviceListController>(this)),
                  QStringLiteral("fetchDeviceList"));
}

} // namespace app::accountpages
