#pragma once

#include "app/api/models/records.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace app::diagnostics {

// Where an outbound address came from.
[[nodiscard]] IpInfoSource serverIpInfoSource();     // "server"
[[nodiscard]] IpInfoSource cloudflareIpInfoSource(); // "cloudflare", the public trace page

// The public trace page: the setting ipTraceUrl, an HTTPS URL whose path is "/cdn-cgi/trace".
[[nodiscard]] QUrl ipTraceUrl();

// The trace page's "key=value" lines; a line with no "=" or more than one is skipped, a later
// line wins over an earlier one with the same key.
[[nodiscard]] TraceRecord parseTraceText(const QString &body);

// Whether a trace body says the client came over IPv6: its first line starting with "ip" has an
// address with ":".
[[nodiscard]] bool traceReportsIpv6(const QString &body);

// The last good answer of fetchIpInfo, kept under "ipInfo"; none when nothing is kept. A kept
// text that cannot be read is removed and logged. Never throws.
[[nodiscard]] std::optional<OutboundIpInfo> readCachedIpInfo();

struct IpInfoFetchOptions {
    // Waits between the retries of a 503 answer; a timer on the event loop by default.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
    // The bound of each source, its retries included, so that a server that accepts and never
    // answers cannot hold a connect for ever.
    std::chrono::milliseconds sourceTimeout{10000};
};

// The outbound address and country: from the backend, else from the trace page, else the last good
// answer. A fresh answer is kept and logged. The first look-up that fails after one that succeeded
// (or since start-up) reports a check-point of getIpInfoFailed; the failures after it, until a
// look-up succeeds again, report nothing more. Never throws.
QCoro::Task<std::optional<OutboundIpInfo>> fetchIpInfo(IpInfoFetchOptions options = {});

struct Ipv6ProbeOptions {
    std::chrono::milliseconds lookupTimeout{2000};
    std::chrono::milliseconds openTimeout{5000};
    // From the start of the request to the end of its answer, the opening included.
    std::chrono::milliseconds requestTimeout{10000};
};

// Whether the trace page, reached over IPv6, sees the client with an IPv6 address. Every failure
// answers false.
QCoro::Task<bool> hasIpv6Connectivity(Ipv6ProbeOptions options = {});

// "China Telecom", "China Unicom" and "China Mobile" for the backend's carrier codes; none for any
// other.
[[nodiscard]] std::optional<QString> carrierEnglishName(const std::optional<QString> &code);

// The backend's record of the user's address, for display: the carrier in English, the country
// "CN" when the record has none. None after a failure, whose message is shown as a toast.
QCoro::Task<std::optional<IpRangeInfo>> fetchServerIpInfo();

} // namespace app::diagnostics
