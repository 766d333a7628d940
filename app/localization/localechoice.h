#pragma once

#include "app/localization/applocale.h"

#include <QString>

#include <functional>

namespace app {

// Where the locale choice reads from. An empty function takes the application's own source: the
// stored "language" preference, and the locale the platform reports.
struct LocaleSources {
    std::function<QString()> storedLanguage;
    std::function<AppLocale()> systemLocale;
};

// The system's first user-interface language as the platform reports it, with a script only when
// the platform names one. The POSIX "C" locale counts as en_US.
[[nodiscard]] AppLocale platformSystemLocale();

// The system locale with the Chinese rule: a Chinese locale becomes zh_TW only when it names the
// script "Hant", and zh_CN otherwise; any other locale is answered unchanged.
[[nodiscard]] AppLocale systemAppLocale(const std::function<AppLocale()> &systemLocale = {});

// The locale of the stored choice; the system locale (after the Chinese rule) while none is
// stored; en_US for a stored text that names no interface language.
[[nodiscard]] AppLocale resolveAppLocale(const LocaleSources &sources = {});

} // namespace app
