#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace host {

// Whether a server's certificate chain (its own certificate first) leads to an authority of the
// system's store or of `extraAuthorities`, and names `host` (a DNS name or an IP address).
[[nodiscard]] bool isTrustedServerChain(const QList<QSslCertificate> &chain, const QString &host,
                                        const QList<QSslCertificate> &extraAuthorities);

// The authorities of the setting extraCaCertificates (a PEM file); none when it is unset.
[[nodiscard]] QList<QSslCertificate> configuredExtraAuthorities();

} // namespace host
