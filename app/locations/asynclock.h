#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <utility>

namespace app {

// An asynchronous mutual exclusion on the event loop: each task handed to runLocked starts only
// after every task handed earlier to the same lock has finished, in the order of the calls. An
// error of a task reaches its caller and still releases the lock.
class AsyncLock {
public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    // `makeTask` is called once the lock is held; the call answers that task's result.
    template <typename MakeTask> auto runLocked(MakeTask makeTask) -> decltype(makeTask()) {
        // Built before the co_await: GCC 12 mishandles braced temporaries inside one.
        Acquire acquire{this};
        co_await acquire;
        const Holding holding{this};
        auto task = makeTask();
        co_return co_await std::move(task);
    }

    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    struct Acquire {
        AsyncLock *lock;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() noexcept {}
    };
    struct Holding {
        AsyncLock *lock;
        ~Holding() { lock->release(); }
    };

    // Hands the lock to the oldest waiter, which resumes from the event loop rather than inside
    // the finishing task's frame.
    void release();

    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace app
