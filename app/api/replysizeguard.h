#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class QNetworkReply;

namespace app {

// Keeps a reply's body within a bound: hands each piece to `take` as it arrives, so that nothing
// piles up in the reply, and aborts the transfer as soon as the body is announced or grows larger
// than `maxBytes`; nothing more is handed over then. The guard must outlive the reply's end.
class ReplySizeGuard {
public:
    ReplySizeGuard(QNetworkReply *reply, qint64 maxBytes,
                   std::function<void(const QByteArray &piece)> take);
    ~ReplySizeGuard();
    ReplySizeGuard(const ReplySizeGuard &) = delete;
    ReplySizeGuard &operator=(const ReplySizeGuard &) = delete;

    // Takes what the reply still holds; call once it has finished.
    void takeRest();
    [[nodiscard]] bool tooLarge() const;
    [[nodiscard]] qint64 maxBytes() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace app
