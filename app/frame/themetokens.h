#pragma once

#include <QRgb>
#include <QString>

#include <span>

namespace app {

// The colour tokens of the two themes.
enum class ColorToken {
    pageBackgroundColor,
    cardColor,
    panelColorForTheme,
    separatorColor,
    primaryTextColor,
    bodyTextColor,
    secondaryTextColor,
    tertiaryTextColor,
    iconTintColor,
    toastBackgroundColor,
    contrastColor,
    primaryColor,
    onPrimaryColor,
    themeErrorColor,
    outlineColor,
    outlineMutedColor,
};

inline constexpr QRgb seedPrimaryColor = 0xFF199FFF;

// The roles of the colour scheme the views use: the tonal scheme of the seed colour, with the
// primary, the shadow and (dark) the surface overridden.
struct ColorScheme {
    QRgb primary;
    QRgb onPrimary;
    QRgb secondaryContainer;
    QRgb surface;
    QRgb onSurface;
    QRgb surfaceContainerLowest;
    QRgb surfaceContainerHighest;
    QRgb outlineVariant;
    QRgb error;
    QRgb shadow;
};

[[nodiscard]] const ColorScheme &colorScheme(bool dark);

// A fractional alpha as the stored 8-bit value: alpha x 255 rounded half up (0.3 gives 0x4D).
[[nodiscard]] int alphaByte(double alpha);
// The colour's RGB with that alpha.
[[nodiscard]] QRgb withAlpha(QRgb rgb, double alpha);

[[nodiscard]] QRgb colorToken(ColorToken token, bool dark);

// A text style helper: only size and weight; the colour comes from the caller.
struct TextStyleSpec {
    const char *name;
    int size;
    int weight;
    bool colorOptional;
};
[[nodiscard]] std::span<const TextStyleSpec> textStyles();
[[nodiscard]] const TextStyleSpec *textStyle(const QString &name);

// The theme's font family for the application locale ("zh_Hant_TW", "en_US"): the Chinese
// family for any Chinese locale (after the deprecated language codes are replaced), empty (the
// platform's default font) for any other or an unset locale.
[[nodiscard]] QString fontFamilyForLocale(const QString &localeName, const QString &chineseFamily);

// The Chinese family the product names, the setting "chineseFontFamily" when set; replaced by
// "Noto Sans CJK SC" when the chosen family is not installed.
[[nodiscard]] QString chineseFontFamily();

} // namespace app
