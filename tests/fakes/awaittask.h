#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace fakes {

template <typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::optional<T> *result,
                             std::exception_ptr *error) {
    try {
        *result = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Waits for a task and rethrows what it threw (QCoro::waitFor would wait for ever instead).
template <typename T> T awaitTask(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(captureOutcome(std::move(task), &result, &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline QCoro::Task<bool> completion(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// The same for a task without a result.
inline void awaitDone(QCoro::Task<> task) {
    (void)awaitTask(completion(std::move(task)));
}

} // namespace fakes
