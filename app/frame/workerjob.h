#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace app {

// Runs `work` on the shared worker pool and resumes the awaiting coroutine on the loop once it is
// done, with its result or its error. The work must share nothing with the loop: it holds its own
// copies of what it reads and hands everything back through its result (log lines included, since
// the app log belongs to the loop). A target that includes this links Qt6::Concurrent.
template <typename Work> QCoro::Task<std::invoke_result_t<Work &>> runOnWorker(Work work) {
    using Result = std::invoke_result_t<Work &>;
    // The future copies its result on the way back; a pointer keeps that copy free of the result's
    // size.
    struct Outcome {
        std::shared_ptr<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([job = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value = std::make_shared<Result>(job());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    Result result = std::move(*outcome.value);
    co_return result;
}

} // namespace app
