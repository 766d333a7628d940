#pragma once

#include "app/frame/appenums.h"
#include "app/localization/applocale.h"

#include <QString>

#include <array>
#include <optional>

namespace app {

// The interface languages (the frame's Languages), in the order of the language page.
inline constexpr std::array allLanguages{
    Languages::english,
    Languages::traditionalChinese,
    Languages::simplifiedChinese,
    Languages::japanese,
    Languages::spanish,
    Languages::arabic,
    Languages::french,
    Languages::german,
    Languages::korean,
    Languages::russian,
    Languages::vietnamese,
    Languages::thai,
    Languages::portuguese,
    Languages::indonesian,
    Languages::malaysian,
};

// The language's own name for itself, shown unchanged in every interface language.
[[nodiscard]] QString displayName(Languages language);
// Language and country, no script: en_US, zh_TW, ...
[[nodiscard]] AppLocale languageLocale(Languages language);

// The member whose locale name equals the stored "language" preference exactly; none for an
// empty text or a text that names no member.
[[nodiscard]] std::optional<Languages> languageFromSetting(const QString &text);

} // namespace app
