/*
 * Decides whether a start message has arrived whole, and then whether it can be accepted.
 * startMessageCompleteness is meant to be called on the growing text; once it reports a complete
 * value, checkStartMessage walks the keys in order, decrypts the embedded configuration through
 * decryptConfig and compares it with the outer message. The first failed check ends the work with
 * an error text and no request. Encryption and decryption share runCipher, so both follow the same
 * key and padding rules.
 */
#include "startmessage.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string_view>

namespace quendral {

namespace {

using Json = nlohmann::ordered_json;

enum class Kind { String, Bool, Object };

struct ExpectedKey {
    const char *name;
    Kind kind;
};

// The order is part of the check: checkStartMessage compares the key at each position with the
// entry at the same index. Moving or inserting an entry changes which messages are accepted.
constexpr std::array<ExpectedKey, 11> requiredKeys{{
    {"processName", Kind::String},
    {"key", Kind::String},
    {"isProxy", Kind::Bool},
    {"proxyPort", Kind::String},
    {"interfaceName", Kind::String},
    {"configDir", Kind::String},
    {"velonetConfig", Kind::String},
    {"tunnelIpv4Address", Kind::String},
    {"tunnelIpv6Address", Kind::String},
    {"adapterName", Kind::String},
    {"batPath", Kind::String},
}};

bool hasKind(const Json &value, Kind kind) {
    switch (kind) {
    case Kind::String:
        return value.is_string();
    case Kind::Bool:
        return value.is_boolean();
    case Kind::Object:
        return value.is_object();
    }
    return false;
}

// get<std::string>() throws for a value that is not a string, so the type must be checked first.
QString text(const Json &value) {
    return QString::fromStdString(value.get<std::string>());
}

// Gives nothing when the key or the vector is not exactly 16 bytes, or when OpenSSL reports an
// error. The context is freed on every path by its unique_ptr.
std::optional<QByteArray> runCipher(const QByteArray &input, const QByteArray &key,
                                    const QByteArray &iv, bool encrypt) {
    if (key.size() != 16 || iv.size() != 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                                      reinterpret_cast<const unsigned char *>(key.constData()),
                                      reinterpret_cast<const unsigned char *>(iv.constData()),
                                      encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // One spare block leaves room for the padding. Encrypting 20 bytes reserves 36 and yields 32:
    // 16 from the update and 16 from the final call. Decrypting those 32 yields 16 and then 4, and
    // truncate() cuts the buffer to 20.
    QByteArray output(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    // When decrypting, the final call checks the padding, so a wrong key or a damaged last block
    // usually fails here. A wrong key can still pass by chance, which is one reason the result is
    // parsed afterwards.
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char *>(output.data()), &written,
                         reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(),
                           reinterpret_cast<unsigned char *>(output.data()) + written, &last) != 1)
        return std::nullopt;
    output.truncate(written + last);
    return output;
}

} // namespace

// An empty body counts as incomplete, as when only the prefix has arrived. Extra text after a
// whole value, such as {"a":1}x, is invalid.
Completeness startMessageCompleteness(const QByteArray &body) {
    try {
        const Json parsed = Json::parse(body.constData(), body.constData() + body.size());
        (void)parsed;
        return Completeness::Complete;
    } catch (const Json::parse_error &error) {
        // A message cut short fails at its end; anything else is malformed.
        const bool atEnd =
            error.byte > std::size_t(body.size()) ||
            std::string_view(error.what()).find("end of input") != std::string_view::npos;
        // The parser counts bytes from 1, and the end of input is one past the last. The 5 bytes
        // {"a": fail at byte 6, so more may follow, while {"a"x fails at byte 5 and no further
        // data can mend it.
        return atEnd ? Completeness::Incomplete : Completeness::Invalid;
    }
}

std::optional<QByteArray> decryptConfig(const QByteArray &base64, const QByteArray &key,
                                        const QByteArray &iv) {
    // Any character outside the Base64 alphabet fails the whole text instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return runCipher(*decoded, key, iv, false);
}

QByteArray encryptConfig(const QByteArray &plain, const QByteArray &key, const QByteArray &iv) {
    // An empty result means the cipher failed: padding turns even an empty plain text into 16
    // bytes, which is 24 Base64 characters.
    return runCipher(plain, key, iv, true).value_or(QByteArray()).toBase64();
}

StartCheck checkStartMessage(const QByteArray &body, const QByteArray &iv) {
    const Json message =
        Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return {std::nullopt, QStringLiteral("the start message is not a JSON object")};

    // ordered_json keeps the keys in the order they were sent, which makes the comparison by
    // position possible. A key left out in the middle therefore shows up as a mismatch: without
    // proxyPort, the error is "key 3 is interfaceName, expected proxyPort".
    std::size_t index = 0;
    for (auto it = message.begin(); it != message.end(); ++it, ++index) {
        if (index < requiredKeys.size()) {
            if (it.key() != requiredKeys[index].name)
                return {std::nullopt, QStringLiteral("key %1 is %2, expected %3")
                                          .arg(index)
                                          .arg(QString::fromStdString(it.key()),
                                               QLatin1String(requiredKeys[index].name))};
            if (!hasKind(it.value(), requiredKeys[index].kind))
                return {std::nullopt, QStringLiteral("key %1 has the wrong type")
                                          .arg(QString::fromStdString(it.key()))};
        } else if (index == requiredKeys.size() && it.key() == "nrptRule") {
            // The rule is optional and may only be the twelfth key, at index 11. contains() comes
            // before each lookup because [] on a const object requires the key to exist.
            const Json &rule = it.value();
            const bool valid = rule.is_object() && rule.size() <= 2 &&
                               rule.contains("domainSuffix") && rule["domainSuffix"].is_array() &&
                               !rule["domainSuffix"].empty() &&
                               (!rule.contains("fakeIpRange") || rule["fakeIpRange"].is_string() ||
                                rule["fakeIpRange"].is_null());
            if (!valid)
                return {std::nullopt, QStringLiteral("nrptRule is malformed")};
            for (const Json &suffix : rule["domainSuffix"])
                if (!suffix.is_string())
                    return {std::nullopt, QStringLiteral("nrptRule is malformed")};
        } else {
            return {std::nullopt,
                    QStringLiteral("unexpected key %1").arg(QString::fromStdString(it.key()))};
        }
    }
    // The loop ended early but in the right order, so index names the first absent key: after 9
    // keys that is adapterName.
    if (index < requiredKeys.size())
        return {std::nullopt,
                QStringLiteral("key %1 is missing").arg(QLatin1String(requiredKeys[index].name))};

    // All required keys are now known to exist with the right types, so the lookups and
    // conversions below cannot fail.
    StartRequest request;
    request.processName = text(message["processName"]);
    request.isProxy = message["isProxy"].get<bool>();
    request.proxyPort = text(message["proxyPort"]);
    request.interfaceName = text(message["interfaceName"]);
    request.configDir = text(message["configDir"]);
    request.tunnelIpv4Address = text(message["tunnelIpv4Address"]);
    request.tunnelIpv6Address = text(message["tunnelIpv6Address"]);
    request.adapterName = text(message["adapterName"]);
    request.batPath = text(message["batPath"]);
    // Only the presence of the rule is kept, not its content.
    request.hasNrptRule = message.contains("nrptRule");

    // The port arrives as text and stays text in the request; the number serves this check alone.
    // "7890" passes, while "", "0" and "70000" are refused, even when isProxy is false.
    bool portOk = false;
    const uint port = request.proxyPort.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return {std::nullopt, QStringLiteral("proxyPort is not a port")};
    if (request.interfaceName.isEmpty())
        return {std::nullopt, QStringLiteral("interfaceName is empty")};

    // The characters of the key text are the AES key itself, with no decoding, so the text must be
    // 16 bytes long.
    const QByteArray key = QByteArray::fromStdString(message["key"].get<std::string>());
    const auto plain = decryptConfig(
        QByteArray::fromStdString(message["velonetConfig"].get<std::string>()), key, iv);
    if (!plain)
        return {std::nullopt, QStringLiteral("velonetConfig does not decrypt with key")};
    const Json config =
        Json::parse(plain->constData(), plain->constData() + plain->size(), nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return {std::nullopt, QStringLiteral("velonetConfig is not a JSON object")};
    // The interface is named both outside and inside the encrypted part, and the two must agree
    // exactly.
    const auto name = config.find("interface_name");
    if (name == config.end() || !name->is_string() || text(*name) != request.interfaceName)
        return {std::nullopt, QStringLiteral("interface_name differs from interfaceName")};
    // Keeps the decrypted bytes as they came, not a rewritten form of the parsed JSON.
    request.coreConfig = *plain;
    return {request, {}};
}

} // namespace quendral
