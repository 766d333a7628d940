#pragma once

#include <QString>

#include <stdexcept>

namespace vendorsim {

class TestAuthorityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A certificate authority made for one test run or demo, and a server certificate it signed for
// "localhost" and 127.0.0.1. Clients trust it through the setting extraCaCertificates.
struct TestAuthority {
    QString caCertificatePath;
    QString serverCertificatePath;
    QString serverKeyPath;

    // Writes the authority and the server certificate into `directory` with the openssl tool.
    // Throws TestAuthorityError when the tool fails.
    static TestAuthority
    create(const QString &directory,
           const QString &commonName = QStringLiteral("PlimoX Test Authority"));
};

} // namespace vendorsim
