/*
 * Decides with OpenSSL whether a server's certificate chain is trusted for a host, and reads the
 * extra authorities named in the settings. Verification builds a store from the system's default
 * places and the extra authorities, offers the server's other certificates as path candidates, and
 * checks purpose and name together with the path. A failure to set up any of the required parts
 * gives false.
 */
#include "host/plugins/certificatetrust.h"

#include "platform/settingsfile.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace host {

namespace {

struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct StoreFree {
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};
// Frees the certificates along with the stack, so a certificate pushed onto it must no longer be
// owned elsewhere.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// Converts through DER and gives null when OpenSSL cannot parse it. The parser advances the
// pointer it is given, hence the separate variable.
std::unique_ptr<X509, X509Free> toX509(const QSslCertificate &certificate) {
    const QByteArray der = certificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &data, long(der.size())));
}

} // namespace

bool isTrustedServerChain(const QList<QSslCertificate> &chain, const QString &host,
                          const QList<QSslCertificate> &extraAuthorities) {
    if (chain.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return false;
    for (const QSslCertificate &authority : extraAuthorities) {
        // The store takes its own reference, so the local one is still freed here. An authority
        // that cannot be converted is skipped, which can only narrow the trust.
        if (auto x509 = toX509(authority))
            X509_STORE_add_cert(store.get(), x509.get());
    }
    auto leaf = toX509(chain.first());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates)
        return false;
    // The certificates the server sent after its own are only candidates for the path; trust
    // comes from the store alone.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto x509 = toX509(chain.at(i));
        // The push returns 0 on failure. After a success the stack owns the certificate, so the
        // local pointer lets go of it.
        if (!x509 || sk_X509_push(intermediates.get(), x509.get()) == 0)
            return false;
        (void)x509.release();
    }
    // The context borrows the store, the leaf and the stack. Being declared last, it is destroyed
    // before them.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    // Names and addresses are matched against different certificate entries, so a host that parses
    // as an IP address takes the address check and any other takes the DNS check.
    const int named = QHostAddress(host).isNull()
                          ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), name.size())
                          : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData());
    if (named != 1)
        return false;
    // The result can be negative on an error, so it is compared with 1 and not used as a truth
    // value.
    return X509_verify_cert(context.get()) == 1;
}

QList<QSslCertificate> configuredExtraAuthorities() {
    const QString path = platform::SettingsFile::instance().string("extraCaCertificates");
    if (path.isEmpty())
        return {};
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(path);
    // A path that yields no certificate is logged and treated as no extra authorities, so the
    // caller goes on with the system's.
    if (authorities.isEmpty())
        qWarning("extraCaCertificates: no certificate in %s", qPrintable(path));
    return authorities;
}

} // namespace host
