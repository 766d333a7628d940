#include "app/frame/appfiles.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/machineid.h"
#include "app/frame/userstore.h"

#include "platform/knownfolders.h"
#include "platform/storedfile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>

namespace app {

namespace {

constexpr QFileDevice::Permissions privateFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions privateFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string describe(const QString &what, const QString &path, const QString &error) {
    return (what + u' ' + path + QStringLiteral(": ") + error).toStdString();
}

QString inDataDirectory(const char *name) {
    return dataDirectoryPath() + pathSeparator() + QLatin1String(name);
}

// The form the device id is written in: a UUID with its dashes and without braces.
bool isDeviceCodeText(const QString &text) {
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

} // namespace

void makePrivateFolders(const QString &dir) {
    if (!platform::createPrivateFolders(dir))
        throw FileError(
            describe(QStringLiteral("cannot create folder"), dir, QStringLiteral("mkdir failed")));
}

QString pathSeparator() {
    return QString(QDir::separator());
}

QString dataDirectoryPath() {
    const QString product = platform::knownFolderPath(platform::KnownFolder::PublicDocuments) +
                            pathSeparator() + QStringLiteral("PlimoX");
    const QString core = product + pathSeparator() + QStringLiteral("Core");
    makePrivateFolders(core);
    // Folders made by an older version or by hand are made private as well.
    QFile::setPermissions(product, privateFolderPermissions);
    QFile::setPermissions(core, privateFolderPermissions);
    return core;
}

QCoro::Task<QString> getDataDirectory() {
    co_return dataDirectoryPath();
}

QCoro::Task<QString> resolveDataDirectory() {
    co_return dataDirectoryPath();
}

QCoro::Task<QString> getUserInfoFilePath() {
    co_return inDataDirectory("userInfo.json");
}

QCoro::Task<QString> operationLogPath() {
    co_return inDataDirectory("operation.log");
}

QCoro::Task<QString> environmentalLogPath() {
    co_return inDataDirectory("environmental.txt");
}

QCoro::Task<QString> appLogPath() {
    co_return dataDirectoryPath() + pathSeparator() + QStringLiteral("logs") + pathSeparator() +
        QStringLiteral("vantoqor.log");
}

QString preferencesFilePath() {
    return inDataDirectory("config_sp.json");
}

QString deviceCodeFilePath() {
    return inDataDirectory("qorID.txt");
}

void writeFileBytes(const QByteArray &bytes, const QString &path) {
    QString error;
    if (!platform::writeFileAtomically(bytes, path, &error))
        throw FileError(error.toStdString());
}

void writeTextFile(const QString &text, const QString &path) {
    writeFileBytes(text.toUtf8(), path);
}

void writeChangedTextFile(const QString &text, const QString &path) {
    QFile file(path);
    const QFileDevice::Permissions anyone =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QByteArray bytes = text.toUtf8();
    // Reading a small file back costs far less than writing it anew and waiting for the disk.
    if ((file.permissions() & anyone) == privateFilePermissions && file.size() == bytes.size() &&
        file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
        return;
    file.close();
    writeTextFile(text, path);
}

QString readTextFileOrEmpty(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(describe(QStringLiteral("cannot read"), path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(describe(QStringLiteral("cannot read"), path, file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FileError(describe(QStringLiteral("cannot read"), path,
                                 QStringLiteral("the file is not UTF-8 text")));
    return text;
}

nlohmann::ordered_json decodeJson(const QString &text) {
    QString reason;
    std::optional<nlohmann::ordered_json> value =
        platform::parseStoredJson(text.toStdString(), &reason);
    if (!value)
        throw StoredDocumentError(reason.toStdString());
    return std::move(*value);
}

QCoro::Task<QString> getDeviceCode() {
    return getDeviceCode(&queryMachineUuid);
}

QCoro::Task<QString> getDeviceCode(MachineIdQuery query) {
    const QString path = deviceCodeFilePath();
    QString stored;
    try {
        stored = readTextFileOrEmpty(path).trimmed();
    } catch (const FileError &error) {
        // A folder or an unreadable file in its place would fail every start that needs the id.
        keepDamagedFile(path, QString::fromUtf8(error.what()));
    }
    if (isDeviceCodeText(stored))
        co_return stored;
    // A cut-off or foreign text would pass for another device at the backend.
    if (!stored.isEmpty())
        keepDamagedFile(path, QStringLiteral("it holds no device id"));
    QString id = query ? query().trimmed() : QString();
    // A machine without a usable identifier still needs an id of its own, never one it shares.
    if (!isDeviceCodeText(id))
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeTextFile(id, path);
    co_return id;
}

QCoro::Task<bool> saveUserInfoFile() {
    return saveUserInfoFile(UserStore::instance());
}

QCoro::Task<bool> saveUserInfoFile(UserStore &store) {
    const auto &account = store.currentAccount().value();
    const QString plain = account ? QString::fromStdString(account->json().dump()) : QString();
    const QString path = co_await getUserInfoFilePath();
    try {
        writeTextFile(encryptToBase64(plain), path);
    } catch (const FileError &error) {
        writeInfoLog(QStringLiteral("saveUserInfoFile error: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<AccountRecord>> loadStoredAccount() {
    const QString path = co_await getUserInfoFilePath();
    QString text = readTextFileOrEmpty(path).trimmed();
    if (text.isEmpty())
        co_return std::nullopt;

    if (!isStrictBase64(text.toLatin1())) {
        // A legacy plain file is upgraded in place, but only when it holds JSON, so that a
        // damaged file is not buried under a layer of encryption.
        (void)decodeJson(text);
        text = encryptToBase64(text);
        try {
            writeTextFile(text, path);
        } catch (const FileError &error) {
            // The plain file stays whole and is upgraded at a later start; this one restores the
            // account all the same.
            writeInfoLog(QStringLiteral("userInfo.json stays plain: ") +
                         QString::fromUtf8(error.what()));
        }
    }

    QString plain;
    try {
        plain = decryptWithKey(AppSettings::instance().aesKey(), text);
    } catch (const CipherError &error) {
        throw StoredDocumentError(std::string("userInfo.json cannot be decrypted: ") +
                                  error.what());
    }
    // The file of a signed-out session holds the encryption of the empty text.
    if (plain.isEmpty())
        co_return std::nullopt;
    nlohmann::ordered_json json = decodeJson(plain);
    if (json.is_null())
        co_return std::nullopt;
    if (!json.is_object())
        throw StoredDocumentError("userInfo.json does not hold an account record");
    co_return AccountRecord(std::move(json));
}

} // namespace app
