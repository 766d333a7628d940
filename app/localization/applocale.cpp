/*
 * Splits a locale name into language, script and country, joins them again, and swaps deprecated
 * codes for preferred ones. Parsing settles the letter case of each part, so names that differ
 * only in case or separator compare equal afterwards. It leaves deprecated codes as they are; a
 * caller that needs the preferred form passes the parts through the canonical functions, which
 * search two constant tables sorted by deprecated code.
 */
#include "app/localization/applocale.h"

#include <QList>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace app {

namespace {

struct Replacement {
    std::string_view deprecated;
    std::string_view preferred;
};

// Orders by the deprecated code alone, so a search key can leave its preferred half empty.
constexpr bool byDeprecated(const Replacement &left, const Replacement &right) {
    return left.deprecated < right.deprecated;
}

// Deprecated language subtags with a preferred value in the IANA registry, sorted for the
// binary search.
constexpr std::array languageReplacements{
    Replacement{"aam", "aas"}, Replacement{"adp", "dz"},  Replacement{"aue", "ktz"},
    Replacement{"ayx", "nun"}, Replacement{"bgm", "bcg"}, Replacement{"bjd", "drl"},
    Replacement{"ccq", "rki"}, Replacement{"cjr", "mom"}, Replacement{"cka", "cmr"},
    Replacement{"cmk", "xch"}, Replacement{"coy", "pij"}, Replacement{"cqu", "quh"},
    Replacement{"drh", "khk"}, Replacement{"drw", "prs"}, Replacement{"gav", "dev"},
    Replacement{"gfx", "vaj"}, Replacement{"ggn", "gvr"}, Replacement{"gti", "nyc"},
    Replacement{"guv", "duz"}, Replacement{"hrr", "jal"}, Replacement{"ibi", "opa"},
    Replacement{"ilw", "gal"}, Replacement{"in", "id"},   Replacement{"iw", "he"},
    Replacement{"jeg", "oyb"}, Replacement{"ji", "yi"},   Replacement{"jw", "jv"},
    Replacement{"kgc", "tdf"}, Replacement{"kgh", "kml"}, Replacement{"koj", "kwv"},
    Replacement{"krm", "bmf"}, Replacement{"ktr", "dtp"}, Replacement{"kvs", "gdj"},
    Replacement{"kwq", "yam"}, Replacement{"kxe", "tvd"}, Replacement{"kzj", "dtp"},
    Replacement{"kzt", "dtp"}, Replacement{"lii", "raq"}, Replacement{"lmm", "rmx"},
    Replacement{"meg", "cir"}, Replacement{"mo", "ro"},   Replacement{"mst", "mry"},
    Replacement{"mwj", "vaj"}, Replacement{"myt", "mry"}, Replacement{"nad", "xny"},
    Replacement{"ncp", "kdz"}, Replacement{"nnx", "ngv"}, Replacement{"nts", "pij"},
    Replacement{"oun", "vaj"}, Replacement{"pcr", "adx"}, Replacement{"pmc", "huw"},
    Replacement{"pmu", "phr"}, Replacement{"ppa", "bfy"}, Replacement{"ppr", "lcq"},
    Replacement{"pry", "prt"}, Replacement{"puz", "pub"}, Replacement{"sca", "hle"},
    Replacement{"skk", "oyb"}, Replacement{"tdu", "dtp"}, Replacement{"thc", "tpo"},
    Replacement{"thx", "oyb"}, Replacement{"tie", "ras"}, Replacement{"tkk", "twm"},
    Replacement{"tlw", "weo"}, Replacement{"tmp", "tyj"}, Replacement{"tne", "kak"},
    Replacement{"tnf", "prs"}, Replacement{"tsf", "taj"}, Replacement{"uok", "ema"},
    Replacement{"xba", "cax"}, Replacement{"xia", "acn"}, Replacement{"xkh", "waw"},
    Replacement{"xsj", "suj"}, Replacement{"ybd", "rki"}, Replacement{"yma", "lrr"},
    Replacement{"ymt", "mtm"}, Replacement{"yos", "zom"}, Replacement{"yuu", "yug"},
};

// Keys are upper case and the match is case-sensitive, so "BU" is replaced but "bu" is not;
// fromName delivers countries in upper case.
constexpr std::array countryReplacements{
    Replacement{"BU", "MM"}, Replacement{"DD", "DE"}, Replacement{"FX", "FR"},
    Replacement{"TP", "TL"}, Replacement{"YD", "YE"}, Replacement{"ZR", "CD"},
};

// A row added out of order stops the build here; otherwise the binary search could silently miss
// codes that are present.
static_assert(std::is_sorted(languageReplacements.begin(), languageReplacements.end(),
                             byDeprecated));
static_assert(std::is_sorted(countryReplacements.begin(), countryReplacements.end(), byDeprecated));

template <std::size_t N>
QString replaced(const std::array<Replacement, N> &replacements, const QString &code) {
    // The search key below only views these bytes, so the array has to stay alive until the search
    // is over.
    const QByteArray latin = code.toLatin1();
    const Replacement wanted{std::string_view(latin.constData(), std::size_t(latin.size())), {}};
    const auto found =
        std::lower_bound(replacements.begin(), replacements.end(), wanted, byDeprecated);
    // The search gives the first row not below the code, which need not be a match: "en" lands on
    // "gav", and a code above every row lands on the end.
    if (found != replacements.end() && found->deprecated == wanted.deprecated)
        return QString::fromLatin1(found->preferred.data(), qsizetype(found->preferred.size()));
    return code;
}

// Accepts ASCII letters only. An empty part would pass, so callers check the length as well.
bool isAlpha(QStringView part) {
    return std::all_of(part.begin(), part.end(),
                       [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
}

bool isDigits(QStringView part) {
    return std::all_of(part.begin(), part.end(),
                       [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
}

} // namespace

// Takes both codes as given, without changing their case, and leaves the script empty; only
// fromName sets a script.
AppLocale::AppLocale(QString languageCode, QString countryCode)
    : m_languageCode(std::move(languageCode)), m_countryCode(std::move(countryCode)) {}

// For example, "ZH-hant-tw" gives "zh", "Hant" and "TW".
AppLocale AppLocale::fromName(QStringView name) {
    QString normalised = name.toString();
    normalised.replace(u'-', u'_');
    // The parts are views into the normalised text, which must outlive them. Empty parts are
    // skipped, so "en__US" reads like "en_US".
    const QList<QStringView> subtags = QStringView(normalised).split(u'_', Qt::SkipEmptyParts);
    if (subtags.isEmpty())
        return AppLocale(QString());

    AppLocale locale(subtags.first().toString().toLower());
    for (qsizetype i = 1; i < subtags.size(); ++i) {
        const QStringView subtag = subtags.at(i);
        // A script counts only before the country: in "zh_TW_Hant" the last part finds the country
        // already set, matches neither branch and is dropped.
        if (locale.m_scriptCode.isEmpty() && locale.m_countryCode.isEmpty() && subtag.size() == 4 &&
            isAlpha(subtag)) {
            locale.m_scriptCode =
                subtag.left(1).toString().toUpper() + subtag.mid(1).toString().toLower();
        } else if (locale.m_countryCode.isEmpty() && ((subtag.size() == 2 && isAlpha(subtag)) ||
                                                      (subtag.size() == 3 && isDigits(subtag)))) {
            // Three-digit regions such as "419" are taken too; upper-casing leaves them unchanged.
            locale.m_countryCode = subtag.toString().toUpper();
        } else {
            // The first part that fits nowhere ends the reading, even if a country follows:
            // "de_1996_DE" yields just "de".
            break;
        }
    }
    return locale;
}

// Absent parts add no separator. Stored language choices are compared with this text, so its
// format must stay stable.
QString AppLocale::name() const {
    QString text = m_languageCode;
    if (!m_scriptCode.isEmpty())
        text += u'_' + m_scriptCode;
    if (!m_countryCode.isEmpty())
        text += u'_' + m_countryCode;
    return text;
}

QString canonicalLanguageCode(const QString &languageCode) {
    return replaced(languageReplacements, languageCode);
}

QString canonicalCountryCode(const QString &countryCode) {
    return replaced(countryReplacements, countryCode);
}

} // namespace app
