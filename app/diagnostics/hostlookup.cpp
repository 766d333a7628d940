/*
 * Makes Qt's callback look-up awaitable with a time limit: a single timer wakes the coroutine for
 * either outcome, and the done flag tells which it was.
 */
#include "app/diagnostics/hostlookup.h"

#include <QHostInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace app::diagnostics {

QCoro::Task<std::optional<QList<QHostAddress>>> lookUpHostWithin(QString host,
                                                                 std::chrono::milliseconds limit) {
    if (const QHostAddress literal(host); !literal.isNull())
        co_return QList<QHostAddress>{literal};
    struct Lookup {
        bool done = false;
        QHostInfo info;
    };
    const auto lookup = std::make_shared<Lookup>();
    // Runs out at the limit, or at once when the answer comes first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limit);
    // The timer is also the callback's context object, so the callback cannot run after the timer
    // it refers to is destroyed.
    const int id = QHostInfo::lookupHost(host, &wake, [lookup, &wake](const QHostInfo &info) {
        lookup->done = true;
        lookup->info = info;
        wake.start(0);
    });
    co_await wake;
    if (!lookup->done) {
        QHostInfo::abortHostLookup(id);
        co_return std::nullopt;
    }
    // A failed look-up also sets done, so it gives an empty list rather than nullopt.
    co_return lookup->info.addresses();
}

} // namespace app::diagnostics
