// Encrypted replies: the cipher envelope, Base64, AES with the rules key and the JSON payload,
// then the readers of the exit-location, entry-point, entry-configuration and rule payloads. The
// first byte chooses: its lowest bit whether the rest is the plain payload or the cipher text
// itself. A plain payload is encrypted here as the backend does it, with the rules key derived here
// from the settings' key and the account's uuid and a cipher of OpenSSL's own, and must decrypt
// back to what was encrypted: a wrong key, a wrong derivation or a broken cipher fails the target.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recordchecks.h"

#include "app/api/backendapi.h"
#include "app/api/models/records.h"
#include "app/frame/aeshelpers.h"
#include "app/locations/exitlocations.h"

#include <QCryptographicHash>

using nlohmann::ordered_json;

namespace {

// The rules key as the backend derives it: the first 16 characters of the lowercase hexadecimal
// MD5 of the configured key followed by the account's uuid.
QByteArray backendRulesKey() {
    return QCryptographicHash::hash(fuzz::configuredKey() + fuzz::signedInUuid().toUtf8(),
                                    QCryptographicHash::Md5)
        .toHex()
        .left(16);
}

// What the client must make of a payload it decrypted: the JSON of its text as UTF-8 (malformed
// sequences replaced), none when that is no JSON within the records' bounds.
std::optional<ordered_json> expectedPayload(const QByteArray &plain) {
    const QByteArray text = QString::fromUtf8(plain).toUtf8();
    return app::parseBoundedJson(std::string_view(text.constData(), std::size_t(text.size())));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fuzz::signInAccount();
    if (app::rulesKey().toUtf8() != backendRulesKey())
        fuzz::fail("the client's rules key is not the one the backend derives");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1).toByteArray();
    const bool encryptedHere = (data[0] & 1) == 0;
    QByteArray cipherText = rest;
    if (encryptedHere) {
        static const QByteArray key = backendRulesKey();
        cipherText = fuzz::referenceEncrypt(rest, key, fuzz::configuredIv()).toBase64();
    }
    ordered_json body = {{"code", "0"}, {"msg", "success"}, {"success", true}};
    body["data"]["ciphertext"] = QString::fromLatin1(cipherText).toStdString();

    std::optional<ordered_json> payload;
    try {
        payload = app::decryptCipherReply(body);
    } catch (const app::CipherError &error) {
        if (encryptedHere)
            fuzz::fail(std::string("a reply encrypted with the rules key does not decrypt: ") +
                       error.what());
        return 0;
    } catch (const ordered_json::parse_error &) {
        if (encryptedHere && expectedPayload(rest))
            fuzz::fail("a decrypted JSON payload was refused");
        return 0;
    }
    if (encryptedHere) {
        // An empty payload is no payload; any other decrypts to the JSON that was encrypted.
        const std::optional<ordered_json> expected =
            rest.isEmpty() ? std::nullopt : expectedPayload(rest);
        if (payload != expected)
            fuzz::fail("the decrypted payload is not the one that was encrypted");
    }
    if (!payload)
        return 0;

    (void)app::locations::parseDropOffPoints(payload);
    (void)app::locations::parseModelList<app::PickUpPoint>(
        payload, [](const ordered_json &json) { return app::pickUpPointFromJson(json); },
        "PickUpPoint");
    for (const char *type : {"RemoteCoreConfig", "GroupRules"})
        fuzz::checkRecordRoundTrip(app::modelFactories(), QString::fromLatin1(type), *payload);
    // The exit-location and entry-point payloads are lists of records.
    if (payload->is_array()) {
        for (std::size_t i = 0; i < payload->size() && i < 16; ++i) {
            for (const char *type : {"DropOffPoint", "PickUpPoint"})
                fuzz::checkRecordRoundTrip(app::modelFactories(), QString::fromLatin1(type),
                                           payload->at(i));
        }
    }
    return 0;
}
