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

bool isValidPassword(const QString &text) {
    // Anchored at the very end: "$" would also accept a text that ends in a line break.
    static const QString pattern = QRegularExpression::anchoredPattern(
        QStringLiteral(R"((?=.*[A-Za-z])(?=.*\d)(?=.*[^A-Za-z0-9]).{8,16})"));
    return matchesRegex(text, pattern);
}

} // namespace app
