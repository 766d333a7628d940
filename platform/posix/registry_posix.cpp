/*
 * Offers registry calls on top of one JSON file, where each key is an object of named values.
 * Opening a key finds its stored spelling and keeps that under a numbered handle; setting and
 * querying go from the handle back to the spelling. The file is read again on each open, set and
 * query, so no values are cached between calls. A set rewrites the whole file. Values are stored
 * as readable numbers or text where the type allows it, and as hex otherwise.
 */
#include "platform/registry.h"

#include "platform/knownfolders.h"
#include "platform/storedfile.h"

#include <QDir>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

// Keys that exist on every installation, so they can be opened before anything wrote them.
const char *const standardKeys[] = {
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
};

QString registryFilePath() {
    return QDir(knownFolderPath(KnownFolder::UserRegistry))
        .filePath(QStringLiteral("registry.json"));
}

// A registry file that cannot be read as one is kept aside and the values start afresh: the next
// write would otherwise bury it, and a file nested too deep would exhaust the stack wherever it is
// copied or printed again.
Json readRegistry() {
    std::optional<Json> json = readStoredObject(registryFilePath(), QStringLiteral("registry"));
    return json ? std::move(*json) : Json::object();
}

bool writeRegistry(const Json &json) {
    const std::string text = json.dump(2) + "\n";
    return writeFileAtomically(QByteArrayView(text.data(), qsizetype(text.size())),
                               registryFilePath());
}

// Key names compare without regard to case, as on Windows; answers the stored spelling.
std::string findKey(const Json &registry, const QString &fullName) {
    // Names from the file are tried before the standard ones, so a key that was already written
    // keeps its spelling and is not stored twice. An empty answer means that neither holds the
    // key.
    for (const auto &[name, value] : registry.items())
        if (QString::fromStdString(name).compare(fullName, Qt::CaseInsensitive) == 0)
            return name;
    for (const char *name : standardKeys)
        if (QString::fromLatin1(name).compare(fullName, Qt::CaseInsensitive) == 0)
            return name;
    return {};
}

class PosixRegistry final : public Registry {
public:
    std::int32_t regOpenKeyEx(RegKey root, const QString &subKey, std::uint32_t,
                              RegKey *result) override {
        if (result == nullptr)
            return RegistryStatus::InvalidParameter;
        if (root != RegistryRoot::CurrentUser)
            return RegistryStatus::InvalidHandle;
        // Only the current user's root gets this far, so its prefix is fixed. The name is looked
        // up in full, since keys are stored flat and not as a tree.
        const std::string key =
            findKey(readRegistry(), QStringLiteral("HKEY_CURRENT_USER\\") + subKey);
        if (key.empty())
            return RegistryStatus::FileNotFound;
        const RegKey handle = m_nextHandle++;
        m_keys[handle] = key;
        *result = handle;
        return RegistryStatus::Success;
    }

    std::int32_t regSetValueEx(RegKey key, const QString &valueName, std::uint32_t type,
                               const QByteArray &data) override {
        const auto it = m_keys.find(key);
        if (it == m_keys.end())
            return RegistryStatus::InvalidHandle;
        Json value = Json::object();
        if (type == RegistryType::Dword) {
            // A number is exactly four bytes, lowest first: 2c 01 00 00 is stored as 300.
            if (data.size() != 4)
                return RegistryStatus::InvalidParameter;
            value["type"] = "REG_DWORD";
            value["value"] = qFromLittleEndian<quint32>(data.constData());
        } else if (type == RegistryType::Sz) {
            // Text arrives as UTF-16, two bytes per unit, so an odd size cannot be valid.
            if (data.size() % 2 != 0)
                return RegistryStatus::InvalidParameter;
            QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()),
                                              data.size() / 2);
            // The stored text ends at its terminating zero.
            const qsizetype zero = text.indexOf(QChar(0));
            if (zero >= 0)
                text.truncate(zero);
            value["type"] = "REG_SZ";
            value["value"] = text.toStdString();
        } else {
            // Other types keep their number and raw bytes: type 3 with the bytes 0a ff is stored
            // as 3 and "0aff".
            value["type"] = type;
            value["data"] = data.toHex().toStdString();
        }
        Json registry = readRegistry();
        // A standard key may not be in the file yet; this inserts it as null, and the check below
        // turns it into an object.
        Json &values = registry[it->second];
        if (!values.is_object())
            values = Json::object();
        values[valueName.toStdString()] = value;
        return writeRegistry(registry) ? RegistryStatus::Success : RegistryStatus::AccessDenied;
    }

    std::int32_t regQueryValueEx(RegKey key, const QString &valueName, std::uint32_t *type,
                                 QByteArray *data) override {
        const auto it = m_keys.find(key);
        if (it == m_keys.end())
            return RegistryStatus::InvalidHandle;
        const Json registry = readRegistry();
        const auto values = registry.find(it->second);
        if (values == registry.end() || !values->is_object())
            return RegistryStatus::FileNotFound;
        const auto value = values->find(valueName.toStdString());
        if (value == values->end() || !value->is_object())
            return RegistryStatus::FileNotFound;
        // The null default makes a missing entry fail each test below, so an incomplete value ends
        // as FileNotFound and does not throw.
        const Json kind = value->value("type", Json());
        QByteArray bytes;
        std::uint32_t valueType = 0;
        if (kind == "REG_DWORD" && value->value("value", Json()).is_number_unsigned()) {
            valueType = RegistryType::Dword;
            bytes.resize(4);
            qToLittleEndian<quint32>(value->at("value").get<quint32>(), bytes.data());
        } else if (kind == "REG_SZ" && value->value("value", Json()).is_string()) {
            valueType = RegistryType::Sz;
            const QString text = QString::fromStdString(value->at("value").get<std::string>());
            // The terminating zero that was cut off on writing is added back: "ab" comes out as (2
            // + 1) * 2 = 6 bytes. utf16() guarantees that the zero is there to copy.
            bytes = QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
        } else if (kind.is_number_unsigned() && value->value("data", Json()).is_string()) {
            valueType = kind.get<std::uint32_t>();
            bytes = QByteArray::fromHex(
                QByteArray::fromStdString(value->at("data").get<std::string>()));
        } else {
            return RegistryStatus::FileNotFound;
        }
        // Either output may be null, so a caller can ask for the type or the data alone.
        if (type != nullptr)
            *type = valueType;
        if (data != nullptr)
            *data = bytes;
        return RegistryStatus::Success;
    }

    std::int32_t regCloseKey(RegKey key) override {
        // Erasing answers how many entries went, so closing a handle twice gives InvalidHandle the
        // second time.
        return m_keys.erase(key) ? RegistryStatus::Success : RegistryStatus::InvalidHandle;
    }

private:
    std::map<RegKey, std::string> m_keys;
    // Numbers go up and are not reused after a close, so an old handle does not come to mean
    // another key.
    RegKey m_nextHandle = 1;
};

} // namespace

std::unique_ptr<Registry> createRegistry() {
    return std::make_unique<PosixRegistry>();
}

} // namespace platform
