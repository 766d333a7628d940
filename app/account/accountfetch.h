#pragma once

#include "app/api/models/records.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace app::account {

// The account record of a session token, from the user-info request. Throws SignInFailure with
// "UserInfo is null" when a successful reply carries no record, with the result's message when the
// request failed.
QCoro::Task<AccountInfo> fetchAccountInfo(QString token);

// Fetches the record of `sessionToken`, keeps that token in it, copies its queryPlatform into
// lastPlatform and publishes it as the current account. Answers true; fails as fetchAccountInfo.
QCoro::Task<bool> loadAccountWithToken(QString sessionToken);

} // namespace app::account
