/*
 * Counts a reply's body while it arrives and stops the transfer past a bound. The signal handlers
 * and takeRest share one State; the handlers hold it weakly, so they do nothing once the guard is
 * gone. Both paths end in takeAvailable, which counts a piece before handing it over.
 */
#include "app/api/replysizeguard.h"

#include <QNetworkReply>
#include <QPointer>

namespace app {

struct ReplySizeGuard::State {
    QPointer<QNetworkReply> reply;
    qint64 maxBytes = 0;
    std::function<void(const QByteArray &)> take;
    qint64 received = 0;
    bool tooLarge = false;

    void refuse() {
        if (tooLarge)
            return;
        // Set before the queued abort runs, so that pieces arriving in between are not handed
        // over.
        tooLarge = true;
        // Not inside the reply's own signal: the abort finishes the reply at once.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void takeAvailable() {
        // An aborted reply is closed and has nothing more to give.
        if (!reply || tooLarge || !reply->isOpen())
            return;
        const QByteArray piece = reply->readAll();
        received += piece.size();
        // The piece that crosses the bound is dropped whole: with maxBytes 10 and pieces of 6 and
        // 5 bytes, take gets only the first.
        if (received > maxBytes)
            refuse();
        else if (!piece.isEmpty())
            take(piece);
    }
};

ReplySizeGuard::ReplySizeGuard(QNetworkReply *reply, qint64 maxBytes,
                               std::function<void(const QByteArray &)> take)
    : m_state(std::make_shared<State>()) {
    m_state->reply = reply;
    m_state->maxBytes = maxBytes;
    m_state->take = std::move(take);
    const std::weak_ptr<State> weak = m_state;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak] {
        const auto state = weak.lock();
        if (!state || !state->reply)
            return;
        // A reply without a length passes here; the count in takeAvailable bounds it.
        const QVariant length = state->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > state->maxBytes)
            state->refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        if (const auto state = weak.lock())
            state->takeAvailable();
    });
}

ReplySizeGuard::~ReplySizeGuard() = default;

void ReplySizeGuard::takeRest() {
    m_state->takeAvailable();
}

bool ReplySizeGuard::tooLarge() const {
    return m_state->tooLarge;
}

qint64 ReplySizeGuard::maxBytes() const {
    return m_state->maxBytes;
}

} // namespace app
