#pragma once

#include "vendor-sim/backend/httpsendpoint.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

namespace vendorsim {

// The report host that takes the client's analytics events: POST /vantox/upload with the session
// token in X-Vanto-Token and the body {"data": [record, ...]}.
class EventHost : public QObject {
    Q_OBJECT

public:
    static constexpr const char *uploadPath = "/vantox/upload";
    // The port of the real report host.
    static constexpr quint16 standardPort = 7949;

    // `tokenAccepted` decides whether an X-Vanto-Token belongs to a session.
    EventHost(HttpsEndpoint::Options options, std::function<bool(const QString &)> tokenAccepted,
              QObject *parent = nullptr);

    bool listen() { return m_endpoint.listen(); }
    [[nodiscard]] QString errorString() const { return m_endpoint.errorString(); }
    [[nodiscard]] quint16 port() const { return m_endpoint.port(); }
    [[nodiscard]] QUrl uploadUrl() const;

    // Every request, accepted or not.
    [[nodiscard]] const QList<JournalEntry> &journal() const { return m_endpoint.journal(); }
    // The record lists of the accepted batches, in order.
    [[nodiscard]] const QList<nlohmann::ordered_json> &batches() const { return m_batches; }
    void clear();
    // Faults on the upload path (refusals, delays, dropped connections).
    void setFault(Fault fault) { m_endpoint.setFault(QString::fromLatin1(uploadPath), fault); }
    void clearFaults() { m_endpoint.clearFaults(); }

private:
    HttpResponse handle(const JournalEntry &request);

    std::function<bool(const QString &)> m_tokenAccepted;
    HttpsEndpoint m_endpoint;
    QList<nlohmann::ordered_json> m_batches;
};

} // namespace vendorsim
