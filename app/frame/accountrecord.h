#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace app {

// The signed-in account as the frame keeps it: the JSON form of the backend's AccountInfo record
// (every key as the backend spells it, absent values as null). The frame reads only the few
// fields it needs itself; the records layer reads and writes the whole record from and to this
// form, so the frame stays below the layer that declares the record.
class AccountRecord {
public:
    AccountRecord() = default;
    // `json` must be an object; anything else is a programming error of the caller.
    explicit AccountRecord(nlohmann::ordered_json json);

    [[nodiscard]] const nlohmann::ordered_json &json() const { return m_json; }

    // A text field, or none when it is absent, null or not a text.
    [[nodiscard]] std::optional<QString> text(const char *key) const;
    [[nodiscard]] std::optional<QString> token() const { return text("token"); }
    [[nodiscard]] std::optional<QString> uuid() const { return text("uuid"); }
    [[nodiscard]] std::optional<QString> email() const { return text("email"); }

    void setText(const char *key, const QString &value);
    void setToken(const QString &token) { setText("token", token); }

    bool operator==(const AccountRecord &) const = default;

private:
    nlohmann::ordered_json m_json = nlohmann::ordered_json::object();
};

// The longest session token taken: the backend hands out a few hundred characters, and every
// request carries the token as a header, which servers refuse beyond a few kilobytes.
inline constexpr qsizetype maxSessionTokenLength = 8192;

// Why `token` cannot become the session token, fit for a log line: its length and what is wrong,
// never its text. None when it can: 1 to maxSessionTokenLength characters of visible ASCII. Every
// token the session takes from outside (the service token, a renewal in a reply's record or
// header, the stored account) passes here first: it goes out as the x-token header of every
// request, where a line break would end that header and start lines of the sender's choosing.
[[nodiscard]] std::optional<QString> sessionTokenRefusal(QStringView token);

// Takes every field of a freshly fetched account into the current one, except the session's own
// "token", "newToken" and "lastPlatform"; a non-empty fetched "newToken" becomes the token when
// sessionTokenRefusal lets it, and is logged as refused otherwise. A missing fetched record leaves
// only those three fields, and the current "newToken" only when sessionTokenRefusal lets it.
void copyUserInfo(AccountRecord &current, const std::optional<AccountRecord> &fetched);

// Clears a non-empty "newToken" that sessionTokenRefusal refuses, and logs why. The session never
// takes such a value, and a backend's record can carry megabytes of it: kept, every save of the
// account would write it again.
void dropRefusedNewToken(AccountRecord &record);

// The company's or group's client settings (the backend's CompanyConfig record) in its JSON form,
// kept the same way as the account.
class CompanyConfigRecord {
public:
    CompanyConfigRecord() = default;
    explicit CompanyConfigRecord(nlohmann::ordered_json json);

    [[nodiscard]] const nlohmann::ordered_json &json() const { return m_json; }

    bool operator==(const CompanyConfigRecord &) const = default;

private:
    nlohmann::ordered_json m_json = nlohmann::ordered_json::object();
};

} // namespace app
