#include "app/locations/asynclock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace app {

bool AsyncLock::Acquire::await_ready() noexcept {
    if (lock->m_held)
        return false;
    lock->m_held = true;
    return true;
}

void AsyncLock::Acquire::await_suspend(std::coroutine_handle<> waiter) {
    lock->m_waiters.push_back(waiter);
}

void AsyncLock::release() {
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The lock stays held: it passes straight to the next waiter, so no newcomer overtakes it.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace app
