/*
 * Merges a freshly fetched account into the signed-in one without letting the fetched record
 * overwrite the session's own keys or bring in an unusable token. copyUserInfo builds the result
 * in a separate JSON object, passes a fetched newToken through sessionTokenRefusal, then has
 * dropRefusedNewToken clear a bad one carried over from the current record. Both record
 * constructors end the process through qFatal on JSON that is not an object, so the key lookups
 * can rely on having one.
 */
#include "app/frame/accountrecord.h"

#include "app/frame/applogger.h"

#include <QtGlobal>

namespace app {

namespace {

nlohmann::ordered_json requireObject(nlohmann::ordered_json json, const char *what) {
    if (!json.is_object())
        qFatal("%s: the JSON form of a record must be an object", what);
    return json;
}

constexpr const char *sessionOwnedKeys[] = {"token", "newToken", "lastPlatform"};

bool isSessionOwned(const std::string &key) {
    for (const char *owned : sessionOwnedKeys) {
        if (key == owned)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> sessionTokenRefusal(QStringView token) {
    if (token.isEmpty())
        return QStringLiteral("the token is empty");
    const QString masked = QStringLiteral("*** (%1 characters)").arg(token.size());
    if (token.size() > maxSessionTokenLength)
        return masked + QStringLiteral(" is longer than %1 characters").arg(maxSessionTokenLength);
    for (const QChar c : token) {
        // Exactly U+0021 to U+007E pass, so the space, tab, line breaks and DEL (U+007F) are
        // refused.
        if (c.unicode() <= u' ' || c.unicode() > u'~')
            return masked + QStringLiteral(" holds a space, control or non-ASCII character");
    }
    return std::nullopt;
}

AccountRecord::AccountRecord(nlohmann::ordered_json json)
    : m_json(requireObject(std::move(json), "AccountRecord")) {}

std::optional<QString> AccountRecord::text(const char *key) const {
    const auto it = m_json.find(key);
    if (it == m_json.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void AccountRecord::setText(const char *key, const QString &value) {
    m_json[key] = value.toStdString();
}

void copyUserInfo(AccountRecord &current, const std::optional<AccountRecord> &fetched) {
    // Starting from an empty object drops keys that only the current record has: current {token,
    // email} and fetched {uuid} give {uuid, token}.
    nlohmann::ordered_json merged = nlohmann::ordered_json::object();
    // The fetched record decides every field but the session's own, which stay as they are.
    if (fetched) {
        for (const auto &[key, value] : fetched->json().items()) {
            if (!isSessionOwned(key))
                merged[key] = value;
        }
    }
    for (const char *owned : sessionOwnedKeys) {
        const auto it = current.json().find(owned);
        if (it != current.json().end())
            merged[owned] = *it;
    }
    AccountRecord result(std::move(merged));
    if (fetched) {
        if (const auto newToken = fetched->text("newToken"); newToken && !newToken->isEmpty()) {
            if (const auto refusal = sessionTokenRefusal(*newToken))
                writeInfoLog(QStringLiteral("newToken refused, the session keeps its token: ") +
                             *refusal);
            else
                result.setToken(*newToken);
        }
    }
    // The newToken checked here is the current record's own, since the loop over the fetched
    // fields skips that key.
    dropRefusedNewToken(result);
    current = std::move(result);
}

void dropRefusedNewToken(AccountRecord &record) {
    const std::optional<QString> newToken = record.text("newToken");
    if (!newToken || newToken->isEmpty())
        return;
    if (const std::optional<QString> refusal = sessionTokenRefusal(*newToken)) {
        writeInfoLog(QStringLiteral("newToken refused, dropped from the account: ") + *refusal);
        // json() gives a const reference, so the edit needs a copy; the key stays, with null as
        // its absent value.
        nlohmann::ordered_json json = record.json();
        json["newToken"] = nullptr;
        record = AccountRecord(std::move(json));
    }
}

CompanyConfigRecord::CompanyConfigRecord(nlohmann::ordered_json json)
    : m_json(requireObject(std::move(json), "CompanyConfigRecord")) {}

} // namespace app
