#pragma once

#include "vendor-sim/backend/totp.h"

#include <QString>

#include <chrono>

namespace pagestest {

// The code an authenticator app shows now for the Base32 `secret`.
inline QString codeNow(const QString &secret) {
    return vendorsim::totpCode(secret, std::chrono::system_clock::now());
}

// A six-digit code that is none of the codes the stand-in accepts now.
inline QString wrongCode(const QString &secret) {
    const auto now = std::chrono::system_clock::now();
    for (int candidate = 0;; ++candidate) {
        const QString code = QStringLiteral("%1").arg(candidate, 6, 10, QLatin1Char('0'));
        if (!vendorsim::isValidTotpCode(secret, code, now))
            return code;
    }
}

} // namespace pagestest
