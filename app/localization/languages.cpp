/*
 * Holds one row of data per interface language and turns a language into its display name or
 * locale. The way back from a stored text compares it with the locale names built from the same
 * rows.
 */
#include "app/localization/languages.h"

#include <QtGlobal>

namespace app {

namespace {

struct LanguageData {
    const char16_t *displayName;
    const char *languageCode;
    const char *countryCode;
};

// The enumerator's value is the row index, so rows must follow the declaration order of Languages.
// A missing row would still compile and leave null pointers at the end.
const LanguageData &dataOf(Languages language) {
    static constexpr std::array<LanguageData, allLanguages.size()> data{{
        {u"English", "en", "US"},
        {u"繁體中文", "zh", "TW"},
        {u"简体中文", "zh", "CN"},
        {u"日本語", "ja", "JP"},
        {u"Español", "es", "ES"},
        {u"العربية", "ar", "SA"},
        {u"Français", "fr", "FR"},
        {u"Deutsch", "de", "DE"},
        {u"한국어", "ko", "KR"},
        {u"Русский", "ru", "RU"},
        {u"Tiếng Việt", "vi", "VN"},
        {u"ไทย", "th", "TH"},
        {u"Português", "pt", "PT"},
        {u"Bahasa Indonesia", "id", "ID"},
        {u"Bahasa Melayu", "ms", "MY"},
    }};
    const auto index = std::size_t(language);
    Q_ASSERT(index < data.size());
    return data[index];
}

} // namespace

QString displayName(Languages language) {
    return QString::fromUtf16(dataOf(language).displayName);
}

AppLocale languageLocale(Languages language) {
    const LanguageData &data = dataOf(language);
    return AppLocale(QString::fromLatin1(data.languageCode), QString::fromLatin1(data.countryCode));
}

// The match is exact: "zh_TW" finds traditional Chinese, while "zh", "zh-TW" and "zh_Hant_TW" find
// nothing.
std::optional<Languages> languageFromSetting(const QString &text) {
    if (text.isEmpty())
        return std::nullopt;
    for (const Languages language : allLanguages) {
        if (languageLocale(language).name() == text)
            return language;
    }
    return std::nullopt;
}

} // namespace app
