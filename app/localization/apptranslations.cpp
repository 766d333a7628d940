#include "app/localization/apptranslations.h"

#include <QFile>
#include <QtGlobal>

namespace app {

namespace {

// A table that fails to load leaves its languages reading English: the application keeps
// working, and the log says which file is at fault.
std::shared_ptr<const TranslationTable> loadTableOrEmpty(const char *fileName) {
    try {
        return std::make_shared<const TranslationTable>(
            loadTranslationTable(translationTablePath(QString::fromLatin1(fileName))));
    } catch (const TranslationTableError &error) {
        qCritical("%s", error.what());
        return std::make_shared<const TranslationTable>();
    }
}

} // namespace

QString translationTablePath(const QString &fileName) {
    return QStringLiteral(":/translations/") + fileName;
}

TranslationTable loadTranslationTable(const QString &path) {
    QFile file(path);
    if (!file.exists())
        throw TranslationTableError("translation table " + path.toStdString() + " is missing");
    if (!file.open(QIODevice::ReadOnly)) {
        throw TranslationTableError("translation table " + path.toStdString() +
                                    " cannot be read: " + file.errorString().toStdString());
    }
    try {
        return TranslationTable::fromJson(file.readAll());
    } catch (const TranslationTableError &error) {
        throw TranslationTableError(path.toStdString() + ": " + error.what());
    }
}

AppTranslations::AppTranslations(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    for (const Entry &entry : m_entries) {
        m_byCode.insert(entry.code, entry.table.get());
        m_byLanguage.insert(entry.code.section(u'_', 0, 0), entry.table.get());
    }
}

AppTranslations AppTranslations::fromResources() {
    const auto english = loadTableOrEmpty("en.json");
    const auto simplifiedChinese = loadTableOrEmpty("zh_Hans.json");
    const auto traditionalChinese = loadTableOrEmpty("zh_Hant.json");
    // The order decides which of the Chinese codes stands for the plain language "zh".
    return AppTranslations({
        {QStringLiteral("en"), english},
        {QStringLiteral("zh_CN"), simplifiedChinese},
        {QStringLiteral("zh_HK"), traditionalChinese},
        {QStringLiteral("zh_MO"), traditionalChinese},
        {QStringLiteral("zh_TW"), traditionalChinese},
        {QStringLiteral("ko"), loadTableOrEmpty("ko.json")},
        {QStringLiteral("ja"), loadTableOrEmpty("ja.json")},
        {QStringLiteral("ar"), loadTableOrEmpty("ar.json")},
        {QStringLiteral("fr"), loadTableOrEmpty("fr.json")},
        {QStringLiteral("de"), loadTableOrEmpty("de.json")},
        {QStringLiteral("pt"), loadTableOrEmpty("pt.json")},
        {QStringLiteral("es"), loadTableOrEmpty("es.json")},
        {QStringLiteral("th"), loadTableOrEmpty("th.json")},
        {QStringLiteral("vi"), loadTableOrEmpty("vi.json")},
        {QStringLiteral("id"), loadTableOrEmpty("id.json")},
        {QStringLiteral("ru"), loadTableOrEmpty("ru.json")},
        {QStringLiteral("ms"), loadTableOrEmpty("ms.json")},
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
