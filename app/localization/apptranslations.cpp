#include "app/localization/apptranslations.h"

#include <QFile>
#include <QtGlobal>

namespace app {

namespace {

// Table files under the resource prefix, by language.
constexpr char resourcePrefix[] = ":/translations/";

std::shared_ptr<const TranslationTable> loadTable(const char *fileName) {
    QFile file(QLatin1String(resourcePrefix) + QLatin1String(fileName));
    if (!file.exists())
        return std::make_shared<const TranslationTable>();
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Cannot read the translation table %s", fileName);
        return std::make_shared<const TranslationTable>();
    }
    try {
        return std::make_shared<const TranslationTable>(TranslationTable::fromJson(file.readAll()));
    } catch (const TranslationTableError &error) {
        qCritical("Translation table %s: %s", fileName, error.what());
        return std::make_shared<const TranslationTable>();
    }
}

} // namespace

AppTranslations::AppTranslations(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    for (const Entry &entry : m_entries) {
        m_byCode.insert(entry.code, entry.table.get());
        m_byLanguage.insert(entry.code.section(u'_', 0, 0), entry.table.get());
    }
}

AppTranslations AppTranslations::fromResources() {
    const auto english = loadTable("en.json");
    const auto simplifiedChinese = loadTable("zh_Hans.json");
    const auto traditionalChinese = loadTable("zh_Hant.json");
    // The order decides which of the Chinese codes stands for the plain language "zh".
    return AppTranslations({
        {QStringLiteral("en"), english},
        {QStringLiteral("zh_CN"), simplifiedChinese},
        {QStringLiteral("zh_HK"), traditionalChinese},
        {QStringLiteral("zh_MO"), traditionalChinese},
        {QStringLiteral("zh_TW"), traditionalChinese},
        {QStringLiteral("ko"), loadTable("ko.json")},
        {QStringLiteral("ja"), loadTable("ja.json")},
        {QStringLiteral("ar"), loadTable("ar.json")},
        {QStringLiteral("fr"), loadTable("fr.json")},
        {QStringLiteral("de"), loadTable("de.json")},
        {QStringLiteral("pt"), loadTable("pt.json")},
        {QStringLiteral("es"), loadTable("es.json")},
        {QStringLiteral("th"), loadTable("th.json")},
        {QStringLiteral("vi"), loadTable("vi.json")},
        {QStringLiteral("id"), loadTable("id.json")},
        {QStringLiteral("ru"), loadTable("ru.json")},
        {QStringLiteral("ms"), loadTable("ms.json")},
    });
}

const TranslationTable *AppTranslations::table(const QString &code) const {
    return m_byCode.value(code, nullptr);
}

const TranslationTable *AppTranslations::languageTable(const QString &languageCode) const {
    return m_byLanguage.value(languageCode, nullptr);
}

const AppTranslations &appTranslations() {
    static const AppTranslations translations = AppTranslations::fromResources();
    return translations;
}

} // namespace app
