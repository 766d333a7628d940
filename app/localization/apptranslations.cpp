/*
 * Binds locale codes to translation tables and puts off reading each bundled file until a lookup
 * asks for it. Ready-made entries and the bundled set both become slots, and the slot constructor
 * indexes their sources by full code and by language. A lookup goes through one of these hashes to
 * a source, which loads its table once and keeps it. An unregistered code answers null, while a
 * table that failed to load answers an empty one.
 */
#include "app/localization/apptranslations.h"

#include <QFile>
#include <QtGlobal>

#include <mutex>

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
        // Puts the path in front of the parser's message, so that the logged error identifies the
        // file.
        throw TranslationTableError(path.toStdString() + ": " + error.what());
    }
}

class AppTranslations::Source {
public:
    explicit Source(std::shared_ptr<const TranslationTable> table) : m_table(std::move(table)) {
        // Uses up the flag for a table that was handed in; otherwise the first lookup would try to
        // load from a null file name and overwrite it.
        std::call_once(m_loaded, [] {});
    }
    // Keeps only the pointer, so the name must live as long as the source; string literals do.
    explicit Source(const char *fileName) : m_fileName(fileName) {}

    // Lookups may come from several threads; the file is read once.
    [[nodiscard]] const TranslationTable *table() const {
        // Threads that arrive during the first load wait here until it is done, then all read the
        // same table.
        std::call_once(m_loaded, [this] { m_table = loadTableOrEmpty(m_fileName); });
        return m_table.get();
    }

private:
    const char *m_fileName = nullptr;
    // Mutable because the first lookup fills the table through a const object.
    mutable std::once_flag m_loaded;
    mutable std::shared_ptr<const TranslationTable> m_table;
};

// Wraps each given table in a source of its own and delegates to the slot constructor, so both
// ways of building share the indexing.
AppTranslations::AppTranslations(std::vector<Entry> entries)
    : AppTranslations([&entries] {
          std::vector<Slot> slots;
          slots.reserve(entries.size());
          for (Entry &entry : entries)
              slots.push_back({entry.code, std::make_shared<const Source>(std::move(entry.table))});
          return slots;
      }()) {}

AppTranslations::AppTranslations(std::vector<Slot> slots) : m_slots(std::move(slots)) {
    for (const Slot &slot : m_slots) {
        // The hashes hold plain pointers; the shared pointers in m_slots keep the sources alive,
        // also when this object is copied or moved. A repeated code replaces the earlier one.
        m_byCode.insert(slot.code, slot.source.get());
        // "zh_CN", "zh_HK", "zh_MO" and "zh_TW" all cut to "zh", and each insert replaces the one
        // before, so "zh" ends at the source of zh_TW.
        m_byLanguage.insert(slot.code.section(u'_', 0, 0), slot.source.get());
    }
}

QStringList AppTranslations::codes() const {
    QStringList codes;
    for (const Slot &slot : m_slots)
        codes.append(slot.code);
    return codes;
}

AppTranslations AppTranslations::fromResources() {
    auto table = [](const char *fileName) { return std::make_shared<const Source>(fileName); };
    // One source serves three codes, so its file is read once for all of them.
    const auto traditionalChinese = table("zh_Hant.json");
    // The order decides which of the Chinese codes stands for the plain language "zh".
    return AppTranslations(std::vector<Slot>{
        {QStringLiteral("en"), table("en.json")},
        {QStringLiteral("zh_CN"), table("zh_Hans.json")},
        {QStringLiteral("zh_HK"), traditionalChinese},
        {QStringLiteral("zh_MO"), traditionalChinese},
        {QStringLiteral("zh_TW"), traditionalChinese},
        {QStringLiteral("ko"), table("ko.json")},
        {QStringLiteral("ja"), table("ja.json")},
        {QStringLiteral("ar"), table("ar.json")},
        {QStringLiteral("fr"), table("fr.json")},
        {QStringLiteral("de"), table("de.json")},
        {QStringLiteral("pt"), table("pt.json")},
        {QStringLiteral("es"), table("es.json")},
        {QStringLiteral("th"), table("th.json")},
        {QStringLiteral("vi"), table("vi.json")},
        {QStringLiteral("id"), table("id.json")},
        {QStringLiteral("ru"), table("ru.json")},
        {QStringLiteral("ms"), table("ms.json")},
    });
}

const TranslationTable *AppTranslations::table(const QString &code) const {
    const Source *source = m_byCode.value(code, nullptr);
    return source ? source->table() : nullptr;
}

const TranslationTable *AppTranslations::languageTable(const QString &languageCode) const {
    const Source *source = m_byLanguage.value(languageCode, nullptr);
    return source ? source->table() : nullptr;
}

const AppTranslations &appTranslations() {
    // Builds only the slots and hashes; no table file is read at this point.
    static const AppTranslations translations = AppTranslations::fromResources();
    return translations;
}

} // namespace app
