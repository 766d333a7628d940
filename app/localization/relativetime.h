#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace app {

// The texts of relative times in one language ("just now", n + " minutes ago", ...). A count
// form is its text after the number: the number in decimal digits comes directly before it.
struct RelativeTimeMessages {
    QString justNow;
    QString aboutAMinute;
    QString minutes;
    QString aboutAnHour;
    QString hours;
    QString aDay;
    QString days;
    QString aboutAMonth;
    QString months;
    QString aboutAYear;
    QString years;
};

// One registered language: its tag ("en-US") and the application's own texts, or none where
// the formatter's stock set of that language serves (its short form for Spanish).
struct RelativeTimeRegistration {
    QString languageTag;
    std::optional<RelativeTimeMessages> ownMessages;
};

// Registers the sets of the 15 interface languages, in their fixed order; running it again
// registers them afresh. Nothing in the application reads them yet.
void registerRelativeTimeMessages();
[[nodiscard]] const std::vector<RelativeTimeRegistration> &relativeTimeRegistrations();

} // namespace app
