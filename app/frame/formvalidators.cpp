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

} // namespace app
