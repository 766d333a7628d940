#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// Runs a task nobody awaits; an error it throws ends it with one log line naming `what`.
void startDetached(QCoro::Task<> task, QString what);

} // namespace app
