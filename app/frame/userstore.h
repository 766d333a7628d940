#pragma once

#include "app/frame/accountrecord.h"
#include "app/frame/reactive.h"

#include <optional>

namespace app {

// The signed-in account and its company settings; both none while nobody is signed in.
class UserStore {
public:
    UserStore() = default;

    static UserStore &instance();

    [[nodiscard]] Reactive<std::optional<AccountRecord>> &currentAccount() {
        return m_currentAccount;
    }
    [[nodiscard]] const Reactive<std::optional<AccountRecord>> &currentAccount() const {
        return m_currentAccount;
    }
    [[nodiscard]] Reactive<std::optional<CompanyConfigRecord>> &companyConfig() {
        return m_companyConfig;
    }
    [[nodiscard]] const Reactive<std::optional<CompanyConfigRecord>> &companyConfig() const {
        return m_companyConfig;
    }

private:
    Reactive<std::optional<AccountRecord>> m_currentAccount;
    Reactive<std::optional<CompanyConfigRecord>> m_companyConfig;
};

// The session token of the current account, or "" when there is no account or no token.
[[nodiscard]] QString currentToken(const UserStore &store = UserStore::instance());

// Replaces the current account's token without notifying observers; without an account nothing.
void setSessionToken(const QString &token, UserStore &store = UserStore::instance());

} // namespace app
