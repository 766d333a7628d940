#pragma once

#include "app/api/models/records.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app {
class MainController;
class SessionState;
} // namespace app

namespace app::account {

// The names of the analytics report folders under the application cache folder.
inline constexpr char pendingReportsFolder[] = "pending";
inline constexpr char processingReportsFolder[] = "processing";
inline constexpr char finishedReportsFolder[] = "finished";

// <application cache>/reports/<name>.
[[nodiscard]] QString reportFolderPath(const QString &name);

// The account kept in userInfo.json, read as an AccountInfo; none without a stored account. A
// legacy plain file is rewritten encrypted first. Throws StoredDocumentError, FileError or
// RecordReadError when the file holds nothing readable, and StoredDocumentError when its token is
// one that sessionTokenRefusal refuses.
QCoro::Task<std::optional<AccountInfo>> loadStoredAccount();

// Publishes the stored account and reloads it with its token. True when the reload succeeded; the
// sign state is then signIn, and signOut when no stored account with a token exists. A failed
// reload throws and leaves the stored record published and the state signIn.
QCoro::Task<bool> restoreStoredAccount(SessionState *state);

// The main page's start: registers the session listeners, restores the stored account, then puts
// the shell back on its first tab whenever the user becomes signed out.
QCoro::Task<> restoreSession(QPointer<MainController> controller, SessionState *state);
// The same, started without waiting; a failure ends in the log.
void startRestoreSession(MainController &controller, SessionState &state);

// After a restored sign-in: a business account's pending and processing event folders, then every
// account's finished folder, each with its contents.
QCoro::Task<> clearReportFoldersAfterSignIn();

// Fetches the signed-in account again and takes its fields into the current record, which is
// republished and saved. Does nothing signed out; never fails and shows nothing.
QCoro::Task<> refreshUserInfo();

// The settings tab's refresh: the account record and the unread-ticket flag, both started without
// waiting, while signed in.
void refreshSignedInState();

// Everything that belongs to the account goes when the sign state turns signOut or offLine.
QCoro::Task<> signOutCleanup(SessionState *state);

// Completes once no sign-out clean-up is running; at once when none is.
QCoro::Task<> signOutCleanupFinished();

// The storage half of the clean-up: the account, userInfo.json, the location preferences and the
// company settings.
QCoro::Task<> clearUserData();

// Deletes the file when it exists; a failure is logged and the clean-up goes on.
void deleteUserInfoFile(const QString &path);

} // namespace app::account
