/*
 * Turns a session token into the published current account: one coroutine requests and unwraps the
 * record, the other completes it and stores it in UserStore. The store is assigned last, so a
 * failed request leaves the current account as it was.
 */
#include "app/account/accountfetch.h"

#include "app/account/signinerrors.h"
#include "app/api/backendapi.h"
#include "app/frame/accountrecord.h"
#include "app/frame/userstore.h"

namespace app::account {

QCoro::Task<AccountInfo> fetchAccountInfo(QString token) {
    const ApiResult result = co_await UserInfoApi::instance().fetchUserInfo(token);
    if (!result.isSuccess() || !result.data || !result.data->is_object())
        throw SignInFailure(result.message);
    AccountInfoEnvelope envelope = accountInfoEnvelopeFromJson(*result.data);
    // A successful reply can still parse to an envelope without a record; this keeps the move
    // below from reading an empty optional.
    if (!envelope.data)
        throw SignInFailure(QStringLiteral("UserInfo is null"));
    AccountInfo info = std::move(*envelope.data);
    co_return info;
}

QCoro::Task<bool> loadAccountWithToken(QString sessionToken) {
    AccountInfo info = co_await fetchAccountInfo(sessionToken);
    info.token = sessionToken;
    info.lastPlatform = info.queryPlatform;
    AccountRecord record = accountRecordOf(info);
    dropRefusedNewToken(record);
    UserStore::instance().currentAccount() = std::move(record);
    co_return true;
}

} // namespace app::account
