#pragma once

#include "app/localization/translationtable.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace app {

// The lookup's data: locale codes bound to tables, in registration order. Several codes may
// share one table object (the traditional Chinese table serves zh_HK, zh_MO and zh_TW).
class AppTranslations {
public:
    struct Entry {
        QString code;
        std::shared_ptr<const TranslationTable> table;
    };

    explicit AppTranslations(std::vector<Entry> entries);

    // The application's 17 codes with the tables compiled into the library. Each table is read
    // when a lookup first needs it, so a start reads only those of its own language and of the
    // fallback. A table that cannot be loaded is logged then and stays empty, so its lookups fall
    // through to English rather than leaving the application without texts.
    [[nodiscard]] static AppTranslations fromResources();

    // The registered codes, in registration order.
    [[nodiscard]] QStringList codes() const;
    // The table registered under exactly this code.
    [[nodiscard]] const TranslationTable *table(const QString &code) const;
    // The table of a language code: each registered code cut at its first "_", the code
    // registered last winning among those that share a language.
    [[nodiscard]] const TranslationTable *languageTable(const QString &languageCode) const;

private:
    // One table: given, or read from the library's resources on first use.
    class Source;
    struct Slot {
        QString code;
        std::shared_ptr<const Source> source;
    };
    explicit AppTranslations(std::vector<Slot> slots);

    std::vector<Slot> m_slots;
    QHash<QString, const Source *> m_byCode;
    QHash<QString, const Source *> m_byLanguage;
};

// The resource path of a table compiled into the library, by its file name ("fr.json").
[[nodiscard]] QString translationTablePath(const QString &fileName);

// Reads one table file. Throws TranslationTableError when the file is missing, cannot be read or
// does not hold a table, naming the file.
[[nodiscard]] TranslationTable loadTranslationTable(const QString &path);

// The process's tables, built on the first call and shared until the process ends.
[[nodiscard]] const AppTranslations &appTranslations();

} // namespace app
