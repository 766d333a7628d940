/*
 * Answers questions about the machine and its network from three sources: management queries, the
 * interface library and the platform's network information. The management queries all go through
 * runQuery, which turns a negative result code into WindowsError, and the callers then check the
 * type of each returned value. The gateway and interface name are cut out of one text that the
 * library returns, by picking the first entry with a usable MAC address and splitting it at
 * underscores. Nothing is cached except the loaded library and the pattern list, so repeated calls
 * can give different answers as the network changes.
 */
#include "app/core/devicequeries.h"

#include "app/core/platformfacilities.h"
#include "app/frame/applogger.h"
#include "platform/sharedlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcQueries, "plimox.core.queries")

QVariantList runQuery(const QString &query, const QString &property) {
    QVariantList values;
    // Only a negative code is a failure. A query that succeeds without rows leaves the list empty,
    // and the callers decide what that means.
    const std::int32_t result = platformFacilities().wmi->execQuery(query, property, &values);
    if (result < 0)
        throw WindowsError("the management query failed: " + query.toStdString(), result);
    return values;
}

// The fallback is the four-letter text "null", not a null QString, so callers testing isEmpty() or
// isNull() will not notice a missing row. A first row holding an empty text is returned as it is.
QString firstOrNull(const QStringList &values) {
    return values.isEmpty() ? QStringLiteral("null") : values.first();
}

} // namespace

WmiQuery &WmiQuery::instance() {
    static WmiQuery query;
    return query;
}

// One row with a null or non-text value fails the whole call, so the texts gathered from earlier
// rows are lost and no partial list is returned.
QStringList WmiQuery::queryWmiProperty(const QString &query, const QString &property) const {
    QStringList texts;
    const QVariantList values = runQuery(query, property);
    for (const QVariant &value : values) {
        if (value.isNull() || value.typeId() != QMetaType::QString)
            throw WindowsError("the property " + property.toStdString() + " is not a text", 0);
        qCDebug(lcQueries).noquote() << "info---->" + value.toString();
        texts << value.toString();
    }
    return texts;
}

QString WmiQuery::queryMachineUuid() const {
    return firstOrNull(queryWmiProperty(QStringLiteral("select * from Win32_ComputerSystemProduct"),
                                        QStringLiteral("UUID")));
}

QString WmiQuery::queryBoardManufacturer() const {
    return firstOrNull(queryWmiProperty(QStringLiteral("SELECT * FROM Win32_BaseBoard"),
                                        QStringLiteral("Manufacturer")));
}

// The name becomes part of the query text, so it has to pass through wqlStringLiteral; a bare
// quote in it would end the literal early. No matching process gives an empty list, not an error.
QList<std::uint32_t> WmiQuery::queryProcessIdsByName(const QString &processName) const {
    const QVariantList values = runQuery(
        QStringLiteral("SELECT * FROM Win32_Process WHERE Name = ") + wqlStringLiteral(processName),
        QStringLiteral("processId"));
    QList<std::uint32_t> ids;
    for (const QVariant &value : values) {
        bool ok = false;
        const uint id = value.toUInt(&ok);
        if (!ok)
            throw WindowsError("a process id is not a number", 0);
        qCDebug(lcQueries).noquote() << "info---->" + QString::number(id);
        ids << id;
    }
    return ids;
}

QString OsInfoQuery::queryOsVersion() const {
    return firstOrNull(WmiQuery::instance().queryWmiProperty(
        QStringLiteral("select * from Win32_OperatingSystem"), QStringLiteral("Version")));
}

OsInfoQuery &osInfoQuery() {
    static OsInfoQuery query;
    return query;
}

QString wqlStringLiteral(const QString &text) {
    QString escaped = text;
    // Backslashes must be doubled before quotes are escaped, otherwise the backslash added for a
    // quote would itself be doubled. For example a\b'c becomes a\\b\'c, and the result is then
    // wrapped in single quotes.
    escaped.replace('\\', QStringLiteral("\\\\")).replace('\'', QStringLiteral("\\'"));
    return '\'' + escaped + '\'';
}

// An entry without a name keeps its place as an empty text, so the result has the same length and
// order as the input and can be matched to it by index.
QStringList
securitySoftwareProcessNames(const std::vector<std::optional<QString>> &entryProcessNames) {
    QStringList names;
    for (const auto &name : entryProcessNames)
        names << name.value_or(QString());
    return names;
}

// The library is loaded on the first call. If the constructor throws, the static stays
// unconstructed and the next call tries to load again.
LokaraLibrary &LokaraLibrary::instance() {
    static LokaraLibrary library(
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("resources/") +
                      platform::sharedLibraryFileName(QStringLiteral("lokara"))));
    return library;
}

LokaraLibrary::LokaraLibrary(const QString &path) : m_library(path) {
    // By full path only: a library of that name elsewhere on the search path is never taken.
    if (!QDir::isAbsolutePath(path) || !m_library.load())
        throw std::runtime_error("cannot load " + path.toStdString() + ": " +
                                 m_library.errorString().toStdString());
    // Resolved once here, with a missing symbol refused below, so interfacesGatewayMac can call
    // m_list without testing it.
    m_list = reinterpret_cast<ListFunction>(m_library.resolve("get_interfaces_gateway_mac"));
    if (m_list == nullptr)
        throw std::runtime_error("get_interfaces_gateway_mac is missing from " +
                                 path.toStdString());
}

QString LokaraLibrary::interfacesGatewayMac() {
    const char *text = m_list();
    // The text is copied into a QString, so the caller holds nothing that belongs to the library.
    // A null answer becomes an empty list text, in which defaultInterfaceEntryOf finds no entry.
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

// In "eth_gw1_|wlan_gw2" the first entry has an empty third part and the second has only two
// parts, so the answer is nullopt; adding "|lan_gw3_mac3" would make that last entry the answer.
// An empty input splits into one empty entry, which is skipped the same way.
std::optional<QString> defaultInterfaceEntryOf(const QString &interfaceList) {
    const QStringList entries = interfaceList.split('|');
    for (const QString &entry : entries) {
        const QStringList parts = entry.split('_');
        if (parts.size() <= 2)
            continue;
        const QString &mac = parts[2];
        if (mac.isEmpty() || mac == QLatin1String("00:00:00:00:00:00") ||
            mac == QLatin1String("ff:ff:ff:ff:ff:ff"))
            continue;
        return entry;
    }
    return std::nullopt;
}

std::optional<QString> defaultInterfaceEntry() {
    qCDebug(lcQueries) << "get_interfaces_gateway_mac----start";
    const QString list = LokaraLibrary::instance().interfacesGatewayMac();
    qCDebug(lcQueries).noquote() << "get_interfaces_gateway_mac----" + list;
    return defaultInterfaceEntryOf(list);
}

QString defaultInterfaceName() {
    const auto entry = defaultInterfaceEntry();
    // Part 0 is the name and part 1 the gateway, as lookupDefaultGateway reads it. Without a
    // usable entry both give an empty text. Each function asks the library separately, so a name
    // and gateway fetched one after the other may come from different interfaces if the network
    // changed in between.
    const QString name = entry ? entry->split('_').value(0) : QString();
    qCDebug(lcQueries).noquote() << "getDefaultInterfaceName----" + name;
    return name;
}

QString lookupDefaultGateway() {
    const auto entry = defaultInterfaceEntry();
    const QString gateway = entry ? entry->split('_').value(1) : QString();
    qCDebug(lcQueries).noquote() << "getDefaultGatewayIP----" + gateway;
    return gateway;
}

const QStringList &otherVpnAdapterPatterns() {
    static const QStringList patterns{
        QStringLiteral("OpenVPN"),       QStringLiteral("TAP-Windows"),
        QStringLiteral("Adapter V9"),    QStringLiteral("Wintun"),
        QStringLiteral("Vanto"),         QStringLiteral("Tunnel"),
        QStringLiteral("CloudflareWARP")};
    return patterns;
}

// An empty list counts as no network, and so does a list containing none, even if other kinds
// stand beside it.
bool isNoNetwork(const ConnectivityKinds &kinds) {
    return kinds.isEmpty() || kinds.contains(platform::ConnectivityKind::none);
}

bool hasWifiConnectivity(const ConnectivityKinds &kinds) {
    return kinds.contains(platform::ConnectivityKind::wifi);
}

bool hasVpnConnectivity(const ConnectivityKinds &kinds) {
    return kinds.contains(platform::ConnectivityKind::vpn);
}

bool isWifiOrVpnConnectivity() {
    const ConnectivityKinds kinds = platformFacilities().networkInformation->connectivity();
    return hasWifiConnectivity(kinds) || hasVpnConnectivity(kinds);
}

QString connectivityText(const ConnectivityKinds &kinds) {
    QStringList names;
    for (const platform::ConnectivityKind kind : kinds)
        names << platform::connectivityKindName(kind);
    return names.join(',');
}

// Only PlatformError is turned into nullopt; other exceptions reach the caller. The log tells a
// failure from a missing name, but the return value does not.
std::optional<QString> getWifiName() {
    try {
        const std::optional<QString> name = platformFacilities().networkInformation->wifiName();
        writeInfoLog(QStringLiteral("getWiFiName: ") + name.value_or(QStringLiteral("null")));
        return name;
    } catch (const platform::PlatformError &error) {
        writeInfoLog(QStringLiteral("getWiFiName error: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// An empty item matches every text, because QString::contains is true for an empty substring.
// Lists that may hold empty entries need those removed first.
bool containsAnyOf(const QString &text, const QStringList &items) {
    for (const QString &item : items)
        if (text.contains(item))
            return true;
    return false;
}

} // namespace app
