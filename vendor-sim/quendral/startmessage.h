#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quendral {

// What the service keeps of an accepted start message.
struct StartRequest {
    QString processName;
    bool isProxy = false;
    QString proxyPort;
    QString interfaceName;
    QString configDir;
    QString tunnelIpv4Address;
    QString tunnelIpv6Address;
    QString adapterName;
    QString batPath;
    bool hasNrptRule = false;
    QByteArray coreConfig; // the decrypted configuration document
};

struct StartCheck {
    std::optional<StartRequest> request;
    QString error; // why the message was refused, when it was
};

enum class Completeness { Complete, Incomplete, Invalid };

// Whether the bytes after "128|" hold one whole JSON value yet.
Completeness startMessageCompleteness(const QByteArray &body);

// Checks the keys of the start message, in their order and with their types, and decrypts and
// checks the configuration it carries.
StartCheck checkStartMessage(const QByteArray &body, const QByteArray &iv);

// AES-128-CBC with PKCS7 padding over Base64 text, keyed by the bytes of the key text.
std::optional<QByteArray> decryptConfig(const QByteArray &base64, const QByteArray &key,
                                        const QByteArray &iv);
QByteArray encryptConfig(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);

} // namespace quendral
