// Encrypted replies: the cipher envelope, Base64, AES with the rules key and the JSON payload,
// then the readers of the exit-location, entry-point, entry-configuration and rule payloads. The
// first byte chooses: its lowest bit whether the rest is the plain payload (encrypted here, as the
// backend does) or the cipher text itself.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/backendapi.h"
#include "app/api/models/records.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appsettings.h"
#include "app/locations/exitlocations.h"

using nlohmann::ordered_json;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fuzz::signInAccount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1).toByteArray();
    QByteArray cipherText = rest;
    if ((data[0] & 1) == 0) {
        static const QByteArray key = app::rulesKey().toUtf8();
        static const QByteArray iv = app::AppSettings::instance().aesIv().toUtf8();
        cipherText = app::encryptBytes(rest, key, iv).toBase64();
    }
    ordered_json body = {{"code", "0"}, {"msg", "success"}, {"success", true}};
    body["data"]["ciphertext"] = QString::fromLatin1(cipherText).toStdString();

    std::optional<ordered_json> payload;
    try {
        payload = app::decryptCipherReply(body);
    } catch (const app::CipherError &) {
        return 0;
    } catch (const ordered_json::parse_error &) {
        return 0;
    }
    if (!payload)
        return 0;

    (void)app::locations::parseDropOffPoints(payload);
    (void)app::locations::parseModelList<app::PickUpPoint>(
        payload, [](const ordered_json &json) { return app::pickUpPointFromJson(json); },
        "PickUpPoint");
    fuzz::expectingRecordErrors([&] {
        const app::RemoteCoreConfig config = app::remoteCoreConfigFromJson(*payload);
        (void)app::toJson(config, app::UnsetRequired::writeNull).dump();
    });
    fuzz::expectingRecordErrors([&] {
        const app::GroupRules rules = app::groupRulesFromJson(*payload);
        (void)app::toJson(rules, app::UnsetRequired::writeNull).dump();
    });
    return 0;
}
