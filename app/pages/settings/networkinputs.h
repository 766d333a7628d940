#pragma once

#include <QString>

#include <optional>

namespace app::settingspages {

// A custom DNS server as the add dialog takes it, exactly as typed: a dotted IPv4 address whose
// four numbers are each at most 255, an https address with a host, an optional port and a path,
// or a tls address whose host has two labels or more and a last label of two letters or more.
[[nodiscard]] bool isValidCustomDns(const QString &text);

// The text a port field keeps after an edit from `previous` to `next`: the digits of `next` when
// they are empty or read as a number from 0 to 65535, else `previous`.
[[nodiscard]] QString formatPortText(const QString &previous, const QString &next);

// The port a field's text stands for when the core can listen on it (1 to 65535); none for an
// empty text, 0 or anything else.
[[nodiscard]] std::optional<int> usablePort(const QString &text);

} // namespace app::settingspages
