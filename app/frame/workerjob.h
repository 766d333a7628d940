#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace app {

// The threads that decode for the loop. Qt's global pool also runs work that may wait for long
// (the DNS probe blocks in the system resolver), and a decode queued behind it would wait as long.
[[nodiscard]] QThreadPool &decodingPool();

// A job that found no thread of the decoding pool free within its bound.
class WorkerTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bound of a job whose caller names none: that of a backend request.
inline constexpr std::chrono::milliseconds defaultWorkerStartBound{10000};

// Runs `work` on the decoding pool and resumes the awaiting coroutine on the loop once it is done,
// with its result or its error. A job that has not started within `startBound` is dropped and
// throws WorkerTimeout; one that has started runs to its end, which its bounded input bounds. The
// work must share nothing with the loop: it holds its own copies of what it reads and hands
// everything back through its result (log lines included, since the app log belongs to the loop).
// A target that includes this links Qt6::Concurrent.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work &>>
runOnWorker(Work work, std::chrono::milliseconds startBound = defaultWorkerStartBound) {
    using Result = std::invoke_result_t<Work &>;
    // The future copies its result on the way back; a pointer keeps that copy free of the result's
    // size.
    struct Outcome {
        std::shared_ptr<Result> value;
        std::exception_ptr error;
    };
    enum Phase : int { queued, started, dropped };
    const auto phase = std::make_shared<std::atomic<int>>(queued);
    QFuture<Outcome> future =
        QtConcurrent::run(&decodingPool(), [job = std::move(work), phase]() mutable {
            Outcome outcome;
            int expected = queued;
            if (!phase->compare_exchange_strong(expected, started))
                return outcome;
            try {
                outcome.value = std::make_shared<Result>(job());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
    if (!future.isFinished()) {
        QTimer wake;
        wake.setSingleShot(true);
        QFutureWatcher<Outcome> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &wake,
                         [&wake] { wake.start(0); });
        watcher.setFuture(future);
        wake.start(startBound);
        co_await wake;
        watcher.disconnect();
        int expected = queued;
        if (phase->compare_exchange_strong(expected, dropped))
            throw WorkerTimeout("no decoding thread was free within " +
                                std::to_string(startBound.count()) + " ms");
    }
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    Result result = std::move(*outcome.value);
    co_return result;
}

} // namespace app
