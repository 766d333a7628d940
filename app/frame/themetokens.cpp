/*
 * Answers requests for colours, text styles and font families from tables fixed at compile time,
 * plus one setting. colorToken either picks a literal for the light or dark theme or takes a role
 * from the scheme that colorScheme returns, and withAlpha sets the opacity of translucent tokens.
 * For fonts, chineseFontFamily settles which family to use and fontFamilyForLocale decides whether
 * a locale gets the family it is handed.
 */
#include "app/frame/themetokens.h"

#include "app/frame/appsettings.h"

#include <QFontDatabase>
#include <QHash>

#include <array>
#include <cmath>

namespace app {

namespace {

// Generated from the seed 0xFF199FFF (tonal-spot variant, standard contrast).
constexpr ColorScheme lightScheme{
    seedPrimaryColor, 0xFFFFFFFF, 0xFFD6E4F7, 0xFFF8F9FF, 0xFF191C20,
    0xFFFFFFFF,       0xFFE1E2E8, 0xFFC2C7CF, 0xFFBA1A1A, 0x1F000000,
};
// Filled by position, so the values must keep the order of ColorScheme's members: the fourth,
// surface, is pure black here.
constexpr ColorScheme darkScheme{
    seedPrimaryColor, 0xFF003257, 0xFF3B4857, 0xFF000000, 0xFFE1E2E8,
    0xFF0B0E13,       0xFF32353A, 0xFF42474E, 0xFFFFB4AB, 0x1F000000,
};

// The length is written out: a row too many fails to compile, but one too few leaves an entry with
// a null name and size 0.
constexpr std::array<TextStyleSpec, 22> styles{{
    {"smallTextStyle", 10, 400, true},       {"textStyle11Regular", 11, 400, false},
    {"textStyle12Regular", 12, 400, false},  {"textStyle12Medium", 12, 500, true},
    {"textStyle12Semibold", 12, 600, false}, {"textStyle13Regular", 13, 400, false},
    {"textStyle13Medium", 13, 500, false},   {"textStyle14Regular", 14, 400, true},
    {"textStyle14Medium", 14, 500, false},   {"textStyle14Semibold", 14, 600, false},
    {"textStyle14Bold", 14, 700, false},     {"textStyle15Medium", 15, 500, false},
    {"textStyle15Semibold", 15, 600, false}, {"bodyTextStyle", 16, 400, false},
    {"textStyle16Medium", 16, 500, false},   {"textStyle16Semibold", 16, 600, false},
    {"textStyle17Semibold", 17, 600, false}, {"textStyle18Semibold", 18, 600, false},
    {"textStyle18Bold", 18, 700, false},     {"textStyle19Bold", 19, 700, false},
    {"textStyle20Semibold", 20, 600, false}, {"textStyle25Bold", 25, 700, false},
}};

// The deprecated language subtags of the IANA registry with their preferred values.
QString canonicalLanguage(const QString &language) {
    static const QHash<QString, QString> aliases{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    // A code without an alias comes back unchanged: iw gives he, zh stays zh.
    return aliases.value(language, language);
}

} // namespace

const ColorScheme &colorScheme(bool dark) {
    return dark ? darkScheme : lightScheme;
}

int alphaByte(double alpha) {
    // The small bias keeps products such as 0.3 x 255 = 76.5 on the upper side.
    return int(std::floor(alpha * 255.0 + 0.5 + 1e-9));
}

// The alpha already in rgb is masked off, so 0xFFC2C7CF at 0.6 (153, or 0x99) gives 0x99C2C7CF.
// alpha must lie between 0 and 1, since a byte above 255 loses its high bits in the shift.
QRgb withAlpha(QRgb rgb, double alpha) {
    return (QRgb(alphaByte(alpha)) << 24) | (rgb & 0x00FFFFFF);
}

QRgb colorToken(ColorToken token, bool dark) {
    const ColorScheme &scheme = colorScheme(dark);
    switch (token) {
    case ColorToken::pageBackgroundColor:
        return dark ? 0xFF000000 : 0xFFF4F4F7;
    case ColorToken::cardColor:
        return dark ? 0xFF1C1C1E : 0xFFFFFFFF;
    case ColorToken::panelColorForTheme:
        return dark ? 0xFF1C1C1E : 0xFFF4F4F7;
    case ColorToken::separatorColor:
        return dark ? withAlpha(0x545458, 0.6) : withAlpha(0x3C3C43, 0.29);
    case ColorToken::primaryTextColor:
        return dark ? 0xFFFFFFFF : 0xFF000000;
    case ColorToken::bodyTextColor:
        return dark ? withAlpha(0xEBEBF5, 0.9) : withAlpha(0x3C3C43, 0.9);
    case ColorToken::secondaryTextColor:
        return dark ? withAlpha(0xEBEBF5, 0.6) : withAlpha(0x3C3C43, 0.6);
    case ColorToken::tertiaryTextColor:
        return dark ? withAlpha(0xEBEBF5, 0.3) : withAlpha(0x3C3C43, 0.3);
    case ColorToken::iconTintColor:
        return dark ? 0xFFFFFFFF : withAlpha(0x000000, 0.54);
    case ColorToken::toastBackgroundColor:
        return dark ? 0xFFB6B6BB : 0xFF6C6C71;
    case ColorToken::contrastColor:
        return dark ? 0xFF000000 : 0xFFFFFFFF;
    case ColorToken::primaryColor:
        return scheme.primary;
    case ColorToken::onPrimaryColor:
        return scheme.onPrimary;
    case ColorToken::themeErrorColor:
        return scheme.error;
    case ColorToken::outlineColor:
        return scheme.outlineVariant;
    case ColorToken::outlineMutedColor:
        return withAlpha(scheme.outlineVariant, 0.6);
    }
    // Reached only by a value outside the enum, which comes out fully transparent. Having no
    // default case lets the compiler warn about an unhandled token.
    return 0;
}

std::span<const TextStyleSpec> textStyles() {
    return styles;
}

// Scans the table with a case-sensitive comparison. The pointer leads into static data, so it
// stays valid; an unknown name gives null.
const TextStyleSpec *textStyle(const QString &name) {
    for (const auto &style : styles) {
        if (name == QLatin1String(style.name))
            return &style;
    }
    return nullptr;
}

QString fontFamilyForLocale(const QString &localeName, const QString &chineseFamily) {
    // Cutting at the underscore and then at the hyphen leaves zh from both zh_Hant_TW and zh-CN;
    // lowering the case lets ZH match too.
    const QString language =
        localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    return canonicalLanguage(language) == QLatin1String("zh") ? chineseFamily : QString();
}

QString chineseFontFamily() {
    QString family = AppSettings::instance().text("chineseFontFamily");
    if (family.isEmpty())
        family = QStringLiteral("微软雅黑");
    // Tests the configured name and the built-in one alike, but not the replacement. The font
    // database needs an existing QGuiApplication.
    if (!QFontDatabase::hasFamily(family))
        family = QStringLiteral("Noto Sans CJK SC");
    return family;
}

} // namespace app
