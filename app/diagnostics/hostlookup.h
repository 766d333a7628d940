#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace app::diagnostics {

// The addresses of `host` from the system's resolver, none when the look-up takes longer than
// `limit` (it is then aborted). An address literal is its own answer.
QCoro::Task<std::optional<QList<QHostAddress>>> lookUpHostWithin(QString host,
                                                                 std::chrono::milliseconds limit);

} // namespace app::diagnostics
