// The update feed: the newest offered release of a feed document, and the Ed25519 check of a
// download against the signature the feed names. The signature check is held to its contract:
// a signature made by the key verifies, and no longer does once the message changes.

#include "tests/fuzz/fuzzsupport.h"

#include "host/plugins/updatefeed.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One key pair for the whole run.
EVP_PKEY *signingKey() {
    static const KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    return key.get();
}

QByteArray publicKey() {
    QByteArray raw(32, '\0');
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(signingKey(), reinterpret_cast<unsigned char *>(raw.data()),
                                &length);
    return raw;
}

QByteArray sign(const QByteArray &message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    std::size_t length = 64;
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, signingKey()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       std::size_t(message.size())) != 1)
        return {};
    return signature;
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    if (!signingKey())
        fail("no Ed25519 key");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const QByteArray key = publicKey();
    const QByteArray input = fuzz::bytesOf(data, size).toByteArray();

    QString error;
    const std::optional<host::UpdateItem> update =
        host::newestUpdate(input, QStringLiteral("2.6.0+702"), &error);
    if (update) {
        if (!error.isEmpty())
            fail("a feed with an error offered an update");
        if (host::compareVersions(update->version, QStringLiteral("2.6.0+702")) <= 0)
            fail("the offered update is not newer");
        (void)host::compareVersions(update->shortVersion, update->version);
        // The download is the input itself here; its signature is whatever the feed names.
        (void)host::verifyEd25519(key, input, update->edSignature);
    }

    // A key and signature taken from the input, as a damaged setting or feed would give them.
    (void)host::verifyEd25519(input.left(32), input.mid(32), input.left(64));

    const QByteArray signature = sign(input);
    if (!host::verifyEd25519(key, input, signature))
        fail("a signature made with the key does not verify");
    if (host::verifyEd25519(key, input + 'x', signature))
        fail("a signature verifies for another message");
    return 0;
}
