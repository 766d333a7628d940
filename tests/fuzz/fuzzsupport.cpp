/*
 * Builds the process state that targets run in, and holds an AES reference cipher and an input
 * splitter that do not depend on that state. setUpProcess comes first: it fills the shared sandbox
 * holder that sandboxPath reads, and redirects the environment before it creates the application
 * object and the configuration. Both cipher directions go through runCipher, and a broken
 * expectation ends in fail, which aborts the process.
 */
#include "tests/fuzz/fuzzsupport.h"

#include "app/frame/accountrecord.h"
#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"
#include "app/frame/appsettings.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

// Empty until setUpProcess fills it, so sandboxPath may only be called after that.
std::unique_ptr<QTemporaryDir> &sandbox() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

const char *const accountUuid = "5f0c8d0e-fuzz-4c1e-9d7a-0123456789ab";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One pass of AES-128-CBC with PKCS7 padding; none when OpenSSL refuses the bytes.
std::optional<QByteArray> runCipher(bool encrypt, const QByteArray &input, const QByteArray &key,
                                    const QByteArray &iv) {
    // OpenSSL gets bare pointers without lengths, so a shorter key or vector would be read past
    // its end.
    if (key.size() != 16 || iv.size() != 16)
        fail("the reference cipher takes 16-byte keys and initialisation vectors");
    const CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes,
                                      encrypt ? 1 : 0) != 1)
        fail("OpenSSL has no AES-128-CBC");
    // Padding adds 1 to 16 bytes, so one spare block is enough: 15 bytes encrypt to 16, and 16
    // bytes to 32.
    QByteArray output(input.size() + 16, Qt::Uninitialized);
    int length = 0;
    int last = 0;
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    // The final call writes behind what the update wrote. For 20 plain bytes, encryption yields 16
    // and then 16; decrypting those 32 yields 16 and then 4, as the last block is held back until
    // its padding is checked.
    if (EVP_CipherUpdate(context.get(), out, &length,
                         reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + length, &last) != 1)
        return std::nullopt;
    output.truncate(length + last);
    return output;
}

} // namespace

void setUpProcess(int *argc, char ***argv) {
    // Never destroyed: the process ends with the application object still there, as Qt's own
    // objects are gone before function-local statics would destroy it.
    static QCoreApplication *application = nullptr;
    if (application)
        return;
    const QString memory = QStringLiteral("/dev/shm");
    sandbox() =
        std::make_unique<QTemporaryDir>((QDir(memory).exists() ? memory : QDir::tempPath()) +
                                        QStringLiteral("/plimox-fuzz-XXXXXX"));
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = sandbox()->filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    qunsetenv("PLIMOX_SETTINGS");
    qInstallMessageHandler(quiet);
    // QCoreApplication keeps a reference to argc, so the caller's argc and argv must outlive it.
    application = new QCoreApplication(*argc, *argv);

    auto &context = app::AppContext::instance();
    if (!context.hasConfig()) {
        context.setEnvironment(app::EnvironmentType::product);
        context.setConfig(app::AppConfig::fromSettings());
    }
}

QString sandboxPath() {
    return sandbox()->path();
}

void signInAccount() {
    app::UserStore::instance().currentAccount() =
        app::AccountRecord({{"uuid", accountUuid}, {"token", "fuzz-token"}});
}

QString signedInUuid() {
    return QString::fromLatin1(accountUuid);
}

void fail(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

QByteArray referenceEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv) {
    // Padding makes input of every length acceptable, so an empty result here is a failure of the
    // cipher, not of the input.
    const std::optional<QByteArray> cipher = runCipher(true, plain, key, iv);
    if (!cipher)
        fail("the reference cipher cannot encrypt");
    return *cipher;
}

std::optional<QByteArray> referenceDecrypt(const QByteArray &cipher, const QByteArray &key,
                                           const QByteArray &iv) {
    return runCipher(false, cipher, key, iv);
}

QByteArray configuredKey() {
    return app::AppSettings::instance().aesKey().toUtf8();
}

QByteArray configuredIv() {
    return app::AppSettings::instance().aesIv().toUtf8();
}

QList<QByteArray> splitInput(QByteArrayView input, char separator, int maxParts) {
    QList<QByteArray> parts;
    // Stops one short of maxParts to leave room for the rest: "a,b,c" cut at commas with a maximum
    // of 2 gives "a" and "b,c".
    while (parts.size() + 1 < maxParts) {
        const qsizetype at = input.indexOf(separator);
        if (at < 0)
            break;
        parts.append(input.first(at).toByteArray());
        input = input.sliced(at + 1);
    }
    // Appended even when empty, so the list has at least one part and callers may use first() on
    // empty input.
    parts.append(input.toByteArray());
    return parts;
}

} // namespace fuzz
