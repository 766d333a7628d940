#pragma once

#include "vendor-sim/backend/backendserver.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QSslServer;
class QSslSocket;

namespace vendorsim {

// A small HTTPS server for one kind of host: one request per connection, answered by a handler,
// with faults by path and a journal. The event host and the download server stand on it.
class HttpsEndpoint : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString certificatePath;
        QString privateKeyPath;
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
    };
    using Handler = std::function<HttpResponse(const JournalEntry &)>;

    HttpsEndpoint(Options options, Handler handler, QObject *parent = nullptr);
    ~HttpsEndpoint() override;

    // Starts listening; false with the reason in errorString().
    bool listen();
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] quint16 port() const;
    // "https://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] QUrl url(const QString &path = {}) const;

    [[nodiscard]] const QList<JournalEntry> &journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }
    // Faults by request path (without the query).
    void setFault(const QString &path, Fault fault);
    void clearFaults() { m_faults.clear(); }

private:
    struct Connection;
    void onReadable(const std::shared_ptr<Connection> &connection);
    void answer(QSslSocket *socket, const JournalEntry &request);

    Options m_options;
    Handler m_handler;
    QString m_error;
    std::unique_ptr<QSslServer> m_server;
    QList<JournalEntry> m_journal;
    QMap<QString, Fault> m_faults;
};

} // namespace vendorsim
