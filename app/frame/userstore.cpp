/*
 * Keeps one shared store, built on first use, as the default for reading the session token from
 * the account record and writing it back there.
 */
#include "app/frame/userstore.h"

namespace app {

UserStore &UserStore::instance() {
    static UserStore store;
    return store;
}

QString currentToken(const UserStore &store) {
    const auto &account = store.currentAccount().value();
    if (!account)
        return {};
    return account->token().value_or(QString());
}

void setSessionToken(const QString &token, UserStore &store) {
    store.currentAccount().editSilently([&token](std::optional<AccountRecord> &account) {
        if (account)
            account->setToken(token);
    });
}

} // namespace app
