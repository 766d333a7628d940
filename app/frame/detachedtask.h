#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// Runs a task nobody awaits; an error it throws ends it with one log line naming `what`.
void startDetached(QCoro::Task<> task, QString what);

// The same for a task whose answer nobody needs: it has shown or logged what went wrong itself.
template <typename T> void startDetached(QCoro::Task<T> task, QString what) {
    startDetached([](QCoro::Task<T> inner) -> QCoro::Task<> { (void)co_await std::move(inner); }(
                                               std::move(task)),
                  std::move(what));
}

} // namespace app
