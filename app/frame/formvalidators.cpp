#include "app/frame/formvalidators.h"

#include <QRegularExpression>

namespace app {

namespace {

const QString &emailPattern() {
    static const QString pattern = QRegularExpression::anchoredPattern(QStringLiteral(
        R"((?:[^<>()\[\]\\.,;:\s@"]+(?:\.[^<>()\[\]\\.,;:\s@"]+)*|".+"))"
        R"(@)"
        R"((?:\[[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\]|(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}))"));
    return pattern;
}

} // namespace

bool matchesRegex(const QString &text, const QString &pattern) {
    const QRegularExpression expression(pattern);
    return expression.isValid() && expression.match(text).hasMatch();
}

bool isValidEmail(const QString &text) {
    return matchesRegex(text, emailPattern());
}

// Checked by code unit rather than with a pattern: the pattern engine counts a surrogate pair as
// one character and knows other line ends, while the rule counts code units and refuses only
// the line breaks "\n", "\r", U+2028 and U+2029.
bool isValidPassword(const QString &text) {
    if (text.size() < 8 || text.size() > 16)
        return false;
    bool letter = false;
    bool digit = false;
    bool other = false;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            return false;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            letter = true;
        else if (c >= u'0' && c <= u'9')
            digit = true;
        else
            other = true;
    }
    return letter && digit && other;
}

} // namespace app
