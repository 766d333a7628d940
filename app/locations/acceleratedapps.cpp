/*
 * Wraps two backend requests about accelerated applications in coroutines that report failures
 * themselves, by toast for a failed request and by log line for an unreadable record. The fetch
 * answers a list or none, while the change tells its caller nothing about the outcome.
 */
#include "app/locations/acceleratedapps.h"

#include "app/api/backendapi.h"
#include "app/frame/applogger.h"
#include "app/locations/locationhooks.h"

namespace app::locations {

QCoro::Task<std::optional<QList<AcceleratedApp>>> fetchAcceleratedApps() {
    const ApiResult result = co_await AcceleratedAppsApi::instance().fetchAcceleratedApps();
    // The presence test must come before is_object, which dereferences the data.
    if (!result.isSuccess() || !result.data || !result.data->is_object()) {
        showToast(result.message);
        co_return std::nullopt;
    }
    // Reading a record of the wrong shape can throw; caught here, it becomes none and does not
    // reach the awaiting caller.
    try {
        const AcceleratedAppListEnvelope envelope =
            acceleratedAppListEnvelopeFromJson(*result.data);
        if (!envelope.data || !envelope.data->accelerateApps)
            co_return std::nullopt;
        co_return *envelope.data->accelerateApps;
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("accelerated applications unreadable: ") +
                      QString::fromStdString(error.what()));
        co_return std::nullopt;
    }
}

// The record is taken by value, so the coroutine owns it while it is suspended.
QCoro::Task<> adjustAcceleratedApp(AcceleratedApp app, bool accelerated) {
    const ApiResult result = co_await AcceleratedAppsApi::instance().adjustAcceleratedApp(
        app.Id.value_or(QString()), accelerated);
    if (!result.isSuccess())
        showToast(result.message);
}

} // namespace app::locations
