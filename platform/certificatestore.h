#pragma once

#include <QList>
#include <QSslCertificate>

namespace platform {

// The certificate authorities the system trusts, each one once. The store holds a few hundred
// certificates whose decoding is costly, so it is decoded on two threads at once.
[[nodiscard]] QList<QSslCertificate> systemCaCertificates();

} // namespace platform
