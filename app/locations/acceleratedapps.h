#pragma once

#include "app/api/models/records.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::locations {

// The applications the backend accelerates for the account: none after a failed request or a
// reply that is not an object (its message shown as a toast); none without a toast when the reply
// holds no list.
QCoro::Task<std::optional<QList<AcceleratedApp>>> fetchAcceleratedApps();
// One change for one application; a refusal shows its message as a toast.
QCoro::Task<> adjustAcceleratedApp(AcceleratedApp app, bool accelerated);

} // namespace app::locations
