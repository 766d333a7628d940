/*
 * Changes the Windows settings around a connection: the proxy values in the registry, the script
 * that addresses the tunnel adapter, and the release and renewal of DHCP addresses. Registry and
 * shell access goes through platformFacilities(), so a replaced set of facilities redirects it.
 * Proxy writes share setRegistryValue(), which opens and closes the key for each value. Script
 * text is checked in full before a line of it is composed. Address commands go through one queue,
 * whose state lasts for the process and is not locked, so its callers and completion callbacks
 * must share a thread.
 */
#include "app/core/systemintegration.h"

#include "app/core/platformfacilities.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/preferencestore.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTimer>
#include <QtEndian>

#include <stdexcept>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcIntegration, "plimox.core.integration")

// Opens the key with full access, sets one value and closes the key again; answers whether the
// value was set.
bool setRegistryValue(platform::RegKey root, const QString &path, const QString &name, quint32 type,
                      const QByteArray &data) {
    platform::Registry &registry = *platformFacilities().registry;
    platform::RegKey key = 0;
    if (registry.regOpenKeyEx(root, path, platform::RegistryAccess::AllAccess, &key) !=
        platform::RegistryStatus::Success)
        return false;
    // The result is kept so that the key is closed after a failed write as well as a successful
    // one.
    const bool set =
        registry.regSetValueEx(key, name, type, data) == platform::RegistryStatus::Success;
    registry.regCloseKey(key);
    return set;
}

// A registry DWORD is stored low byte first whatever the host's byte order: 1 becomes 01 00 00 00.
QByteArray dwordBytes(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Only the characters of a plain address: a scope such as "%eth0" would be a script variable.
bool isAddressOf(const QString &text, QAbstractSocket::NetworkLayerProtocol family) {
    for (const QChar c : text)
        if (!(c.isDigit() || c == '.' || c == ':' ||
              (family == QAbstractSocket::IPv6Protocol &&
               QStringLiteral("abcdefABCDEF").contains(c))))
            return false;
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == family;
}

} // namespace

void writeProxyEnable(platform::RegKey root, const QString &path, quint32 value) {
    if (setRegistryValue(root, path, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                         dwordBytes(value)))
        qCDebug(lcIntegration) << "设置注册表成功";
}

void writeProxyServer(platform::RegKey root, const QString &path, const QString &server) {
    // The string with its terminating zero: (length + 1) * 2 bytes of UTF-16.
    const QByteArray data(reinterpret_cast<const char *>(server.utf16()), (server.size() + 1) * 2);
    if (setRegistryValue(root, path, QStringLiteral("ProxyServer"), platform::RegistryType::Sz,
                         data))
        qCDebug(lcIntegration) << "设置注册表成功";
}

void enableSystemProxy(const QString &server) {
    // The two values are written independently: a failure of the first does not stop the second.
    // An empty server both turns the proxy off and blanks ProxyServer, unlike
    // disableProxyOnStop(), which leaves the text in place.
    writeProxyEnable(platform::RegistryRoot::CurrentUser, internetSettingsPath,
                     server.isEmpty() ? 0 : 1);
    writeProxyServer(platform::RegistryRoot::CurrentUser, internetSettingsPath, server);
}

// The body never suspends, so both registry writes are made before the caller gets the task back.
QCoro::Task<> setLocalSystemProxy(QString port) {
    enableSystemProxy(QStringLiteral("127.0.0.1:") + port);
    co_return;
}

void disableProxyOnStop() {
    writeProxyEnable(platform::RegistryRoot::CurrentUser, internetSettingsPath, 0);
}

void disableSystemProxy(platform::RegKey root, const QString &path) {
    if (setRegistryValue(root, path, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                         dwordBytes(0)))
        printDebugLog(QStringLiteral("设置注册表成功"));
}

QString setIpScriptText(const QString &tunnelIpv4, const QString &tunnelIpv6,
                        const QString &adapterName, int metric) {
    // An empty address skips the check, so only a text that is present has to parse.
    if (!tunnelIpv4.isEmpty() && !isAddressOf(tunnelIpv4, QAbstractSocket::IPv4Protocol))
        throw std::invalid_argument("the tunnel IPv4 address is not an IPv4 address");
    if (!tunnelIpv6.isEmpty() && !isAddressOf(tunnelIpv6, QAbstractSocket::IPv6Protocol))
        throw std::invalid_argument("the tunnel IPv6 address is not an IPv6 address");
    // The name ends up inside quotes in a batch file, where a quote would close the string and a
    // percent sign would start a variable. Letters and digits of any alphabet pass.
    for (const QChar c : adapterName)
        if (!(c.isLetterOrNumber() || c == '-' || c == '_' || c == ' ' || c == '.'))
            throw std::invalid_argument("the adapter name holds characters a script would read");

    QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("set \"adapterName=%1\"").arg(adapterName),
        QStringLiteral("set \"IPv4Address=%1\"").arg(tunnelIpv4),
        QStringLiteral("set \"IPv4Mask=255.255.255.0\""),
        QStringLiteral("netsh interface ipv4 set interface \"%adapterName%\" metric=") +
            QString::number(metric),
        QStringLiteral("netsh interface ip set address name=\"%adapterName%\" source=static "
                       "addr=%IPv4Address% mask=%IPv4Mask% gateway=none"),
    };
    // Without an IPv6 address neither the variable nor its two netsh lines are written; a blank
    // line takes their place.
    if (!tunnelIpv6.isEmpty()) {
        lines << QStringLiteral("set \"IPv6Address=%1\"").arg(tunnelIpv6)
              << QStringLiteral("netsh interface ipv6 set interface \"%adapterName%\" metric=0")
              << QStringLiteral("netsh interface ipv6 set address \"%adapterName%\" %IPv6Address% ")
              << QString(8, ' ');
    } else {
        lines << QString();
    }
    lines << QStringLiteral("echo IPv4 and IPv6 addresses have been set for %adapterName%.")
          << QStringLiteral("pause") << QString(6, ' ');
    return lines.join('\n');
}

bool writeSetIpScript(const QString &tunnelIpv4, const QString &tunnelIpv6,
                      const QString &adapterName, const QString &scriptPath, int metric) {
    // Composed outside the try block, so std::invalid_argument reaches the caller before the file
    // is touched; only a FileError becomes false.
    const QString text = setIpScriptText(tunnelIpv4, tunnelIpv6, adapterName, metric);
    try {
        writeTextFile(text, scriptPath);
    } catch (const FileError &error) {
        writeInfoLog(QStringLiteral("writeSetIpScript error: ") + QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

bool readEnableRoute() {
    return readBoolPreference(preferencekey::enable_route);
}

void runHiddenCommand(const QString &program, const QString &parameters) {
    platformFacilities().shell->shellExecute(QString(), program, parameters, QString(),
                                             platform::ShowCommand::Hide);
}

namespace {

// How long an address command may keep the next one waiting when its end is never reported.
constexpr int addressCommandLimitMs = 90000;

// The address commands run one after another, in the order they were asked for: a renewal that
// overtook a release (a sign-out while the kill switch is on asks for both at once) would leave
// the machine without addresses.
struct AddressCommands {
    // Parameters of commands not yet started; the running one has already been taken out.
    QStringList waiting;
    bool running = false;
    // Goes up by one with each start, so a completion callback can tell whether it still belongs
    // to the running command.
    quint64 generation = 0;
};

AddressCommands &addressCommands() {
    static AddressCommands commands;
    return commands;
}

// Starts the oldest waiting command unless one is running. If a release and a renewal are asked
// for together, the first call starts "/release" as generation 1 and the second only queues
// "/renew"; when the release ends, its callback clears running and starts the renewal as
// generation 2.
void runNextAddressCommand() {
    AddressCommands &commands = addressCommands();
    if (commands.running || commands.waiting.isEmpty())
        return;
    // Set before the launch, so an end reported from inside shellExecuteThen() is already
    // recognised and a nested call cannot start a second command.
    commands.running = true;
    const quint64 generation = ++commands.generation;
    // Handed to both the timer and the shell, and the first to fire moves the queue on. The later
    // one finds running cleared or a newer generation and does nothing; without that check the
    // timer of a finished release could cut short the wait for a renewal.
    const auto done = [generation] {
        AddressCommands &current = addressCommands();
        if (!current.running || current.generation != generation)
            return;
        current.running = false;
        runNextAddressCommand();
    };
    // Having the application object as context drops the timer once that object is destroyed.
    // After 90 seconds the queue moves on, but the command itself is not stopped.
    QTimer::singleShot(addressCommandLimitMs, QCoreApplication::instance(), done);
    platformFacilities().shell->shellExecuteThen(QString(), QStringLiteral("ipconfig"),
                                                 commands.waiting.takeFirst(), QString(),
                                                 platform::ShowCommand::Hide, done);
}

// Appending first keeps the order of the requests; if a command is running, its completion
// callback picks this one up.
void queueAddressCommand(const QString &parameters) {
    addressCommands().waiting << parameters;
    runNextAddressCommand();
}

} // namespace

namespace WindowsNetworkUtils {

void disconnect() {
    printDebugLog(QStringLiteral("WindowsNetworkUtils.disconnect"));
    queueAddressCommand(QStringLiteral("/release"));
}

void reconnect() {
    printDebugLog(QStringLiteral("WindowsNetworkUtils.reconnect"));
    queueAddressCommand(QStringLiteral("/renew"));
}

} // namespace WindowsNetworkUtils

} // namespace app
