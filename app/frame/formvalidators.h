#pragma once

#include <QString>

namespace app {

// Whether `pattern` finds a match anywhere in `text`: case-sensitive, not multi-line. A pattern
// that must cover the whole text anchors itself.
[[nodiscard]] bool matchesRegex(const QString &text, const QString &pattern);

// An e-mail address as the forms accept it: a dotted or quoted local part, the at sign, and a
// bracketed IPv4 address or a dotted domain whose last label has two letters or more. The text is
// taken as typed (not trimmed).
[[nodiscard]] bool isValidEmail(const QString &text);

// A password as the account forms accept it: 8 to 16 UTF-16 code units on one line, with at least
// one ASCII letter, one ASCII digit and one character that is neither. Callers test for an empty
// text first, to show their own message.
[[nodiscard]] bool isValidPassword(const QString &text);

} // namespace app
