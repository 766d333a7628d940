#pragma once

#include "app/frame/accountrecord.h"

#include "platform/storedfile.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace app {

class UserStore;

// A file or folder of the app that could not be made, written or read.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored document that cannot be decrypted or decoded into what it should hold.
class StoredDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The separator the app joins its paths with.
[[nodiscard]] QString pathSeparator();

// <Public Documents>/PlimoX/Core, created private to the user when missing.
[[nodiscard]] QString dataDirectoryPath();
QCoro::Task<QString> getDataDirectory();
QCoro::Task<QString> resolveDataDirectory();

// Files in the data directory.
QCoro::Task<QString> getUserInfoFilePath();
QCoro::Task<QString> operationLogPath();
// The summary of the last reporting network diagnosis.
QCoro::Task<QString> environmentalLogPath();
// The core's own log, <data directory>/logs/vantoqor.log, written by the core.
QCoro::Task<QString> appLogPath();
[[nodiscard]] QString preferencesFilePath();
[[nodiscard]] QString deviceCodeFilePath();

// Creates the missing folders of `dir`, each private to the user (0700). Throws FileError.
void makePrivateFolders(const QString &dir);

// Creates the file and its missing folders when needed, then replaces its content with the bytes
// in one atomic step: a write that fails (a full disk) leaves the old file as it was and no
// temporary file beside it. Everything the app writes is the user's own: the file is readable by
// the user alone (0600), and so are the folders it creates (0700). Throws FileError.
void writeFileBytes(const QByteArray &bytes, const QString &path);
// writeFileBytes of the UTF-8 text.
void writeTextFile(const QString &text, const QString &path);
// writeTextFile, except that a private file already holding exactly this text is left as it is.
void writeChangedTextFile(const QString &text, const QString &path);

// The file's UTF-8 text, or "" when it does not exist. Throws FileError when it cannot be read or
// is not UTF-8.
[[nodiscard]] QString readTextFileOrEmpty(const QString &path);

// The decoded JSON value of a text. Throws StoredDocumentError.
[[nodiscard]] nlohmann::ordered_json decodeJson(const QString &text);

// The machine's hardware identifier, or "" when the machine answers nothing usable.
using MachineIdQuery = std::function<QString()>;

// A file that cannot be used is kept aside as every layer keeps one.
using platform::keepDamagedFile;

// The device id kept in qorID.txt, a UUID text. A missing or empty file is filled once, from the
// hardware identifier, or from a random UUID where the machine has none; a file holding anything
// else, or that cannot be read, is kept aside as damaged and replaced the same way.
QCoro::Task<QString> getDeviceCode();
QCoro::Task<QString> getDeviceCode(MachineIdQuery query);

// Writes the current account (or the empty text without one) encrypted to userInfo.json. False,
// after logging why, when the file could not be written; the old file then stays as it was.
QCoro::Task<bool> saveUserInfoFile();
QCoro::Task<bool> saveUserInfoFile(UserStore &store);

// The account stored in userInfo.json; none when the file is missing or empty, or holds the
// encryption of the empty text. A legacy plain file is encrypted in place first (where the disk
// lets it; the account is answered either way). Throws StoredDocumentError when the file holds
// no account record, FileError when it cannot be read.
QCoro::Task<std::optional<AccountRecord>> loadStoredAccount();

} // namespace app
