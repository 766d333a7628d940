/*
 * Turns a JSON object of texts into a hash for lookups and a separate key list, since the hash
 * keeps no order. Parsing checks the whole document before a table is constructed, so a bad entry
 * ends in an exception and not in a partly filled table.
 */
#include "app/localization/translationtable.h"

#include <nlohmann/json.hpp>

namespace app {

TranslationTable::TranslationTable(std::vector<std::pair<QString, QString>> entries) {
    m_texts.reserve(qsizetype(entries.size()));
    for (auto &[key, text] : entries) {
        // Tested before the insert, so a repeated key is listed once while its last text wins:
        // a=1, b=2, a=3 gives the keys a, b and the text 3 for a.
        if (!m_texts.contains(key))
            m_keys.append(key);
        m_texts.insert(key, std::move(text));
    }
}

TranslationTable TranslationTable::fromJson(const QByteArray &document) {
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(document.cbegin(), document.cend());
    } catch (const nlohmann::json::exception &error) {
        throw TranslationTableError(std::string("translation table is not JSON: ") + error.what());
    }
    if (!json.is_object())
        throw TranslationTableError("translation table is not a JSON object");

    std::vector<std::pair<QString, QString>> entries;
    entries.reserve(json.size());
    for (const auto &[key, text] : json.items()) {
        if (!text.is_string())
            throw TranslationTableError("translation of \"" + key + "\" is not a text");
        entries.emplace_back(QString::fromStdString(key),
                             QString::fromStdString(text.get<std::string>()));
    }
    return TranslationTable(std::move(entries));
}

const QString *TranslationTable::find(const QString &key) const {
    const auto found = m_texts.constFind(key);
    // The pointer leads into the hash, so it is valid only while this table exists and is not
    // assigned to.
    return found == m_texts.cend() ? nullptr : &found.value();
}

} // namespace app
