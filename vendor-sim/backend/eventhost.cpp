/*
 * Checks uploaded event batches and keeps the accepted ones in memory. A request passes through
 * handle() in a fixed order, route, token, body, records, and the first check that fails decides
 * the error reply; a batch is stored after the last one passes. Refused requests still show in the
 * endpoint's journal.
 */
#include "vendor-sim/backend/eventhost.h"

namespace vendorsim {

using nlohmann::ordered_json;

namespace {

HttpResponse reply(int status, const char *code, const char *message) {
    ordered_json body = ordered_json::object();
    body["code"] = code;
    body["msg"] = message;
    body["success"] = status == 200;
    body["data"] = nullptr;
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(body.dump());
    return response;
}

} // namespace

EventHost::EventHost(HttpsEndpoint::Options options,
                     std::function<bool(const QString &)> tokenAccepted, QObject *parent)
    : QObject(parent), m_tokenAccepted(std::move(tokenAccepted)),
      m_endpoint(std::move(options),
                 [this](const JournalEntry &request) { return handle(request); }) {}

QUrl EventHost::uploadUrl() const {
    return m_endpoint.url(QString::fromLatin1(uploadPath));
}

void EventHost::clear() {
    m_endpoint.clearJournal();
    m_endpoint.clearFaults();
    m_batches.clear();
}

HttpResponse EventHost::handle(const JournalEntry &request) {
    if (request.method != "POST" || request.path != QLatin1String(uploadPath))
        return reply(404, "ERR_NOT_FOUND", "No such endpoint");
    const QString token = QString::fromUtf8(request.header("X-Vanto-Token").value_or(QByteArray()));
    // A missing header counts as an empty token, and without a callback no token is accepted.
    if (token.isEmpty() || !m_tokenAccepted || !m_tokenAccepted(token))
        return reply(401, "ERR_TOKEN", "Invalid token");
    // With exceptions off, a parse error yields a discarded value, which the next check turns into
    // a 400.
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("data") ||
        !body["data"].is_array())
        return reply(400, "ERR_BODY", "The body must be {\"data\": [...]}");
    // The records are checked before anything is stored, so one bad record refuses the whole
    // batch. An empty list passes and is stored as an empty batch.
    for (const ordered_json &record : body["data"]) {
        if (!record.is_object() || !record.contains("function"))
            return reply(400, "ERR_BODY", "Every record needs its function");
    }
    m_batches.append(body["data"]);
    return reply(200, "200", "success");
}

} // namespace vendorsim
