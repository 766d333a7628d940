#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>
#include <vector>

namespace app {

// A translation document that is not a JSON object of texts.
class TranslationTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of one language, by key. Keys are compared exactly: case, signs and a leading blank
// count. Built once and never changed afterwards.
class TranslationTable {
public:
    TranslationTable() = default;
    explicit TranslationTable(std::vector<std::pair<QString, QString>> entries);

    // Reads a JSON object of key -> text, keeping the document's key order. Throws
    // TranslationTableError when the document is not such an object.
    [[nodiscard]] static TranslationTable fromJson(const QByteArray &document);

    // The text of the key, or null when the table does not hold it.
    [[nodiscard]] const QString *find(const QString &key) const;
    // In the order of the source document.
    [[nodiscard]] const QStringList &keys() const { return m_keys; }
    [[nodiscard]] bool isEmpty() const { return m_keys.isEmpty(); }

private:
    QHash<QString, QString> m_texts;
    QStringList m_keys;
};

} // namespace app
