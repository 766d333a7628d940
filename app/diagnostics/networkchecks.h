#pragma once

#include "platform/connectivity.h"
#include "platform/registry.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace app::diagnostics {

// The IPv4 and IPv6 special-purpose address blocks, "address/prefix-length", in registry order.
[[nodiscard]] const QStringList &specialPurposeBlocksV4();
[[nodiscard]] const QStringList &specialPurposeBlocksV6();

// Whether `block` ("base/prefix-length") holds `address`. An unparsable block, or a block and an
// address of different families, holds nothing.
[[nodiscard]] bool cidrContains(const QString &block, const QString &address);
[[nodiscard]] bool isSpecialPurposeAddress(const QString &address);

// True when the kinds include wifi, mobile or ethernet.
[[nodiscard]] bool hasUsableNetwork(const QList<platform::ConnectivityKind> &kinds);

// The interface names that contain any of the patterns (case-sensitive), in interface order; the
// list of names is logged first.
[[nodiscard]] QStringList findOtherVpnAdapters(const QStringList &patterns);

// A registry value that cannot be read: the key or value is missing, or has another type.
class RegistryReadError : public std::runtime_error {
public:
    RegistryReadError(const QString &what, std::int32_t status)
        : std::runtime_error(what.toStdString()), m_status(status) {}
    [[nodiscard]] std::int32_t status() const { return m_status; }

private:
    std::int32_t m_status;
};

// A REG_DWORD as its full 32-bit number, a REG_SZ as its text without the terminating zero.
// Throws RegistryReadError.
using RegistryValue = std::variant<quint32, QString>;
[[nodiscard]] RegistryValue readRegistryValue(platform::Registry &registry, platform::RegKey root,
                                              const QString &subKey, const QString &valueName);

// ProxyEnable of the current user's Internet Settings equals 1. A missing value (a registry no
// one has written yet) means no proxy; any other failure throws RegistryReadError.
[[nodiscard]] bool isSystemProxyEnabled(platform::Registry &registry);
// The ProxyServer text of the current user's Internet Settings while ProxyEnable is 1; none while
// the proxy is off or either value cannot be read.
[[nodiscard]] std::optional<QString> enabledSystemProxyServer(platform::Registry &registry);

// The answer of one look-up: the addresses in the resolver's order, all families, or the error.
struct HostLookup {
    QStringList addresses;
    QString error;
};

// An address literal is its own answer and never reaches the resolver. Blocks and touches no
// shared state, so a worker thread may call it.
[[nodiscard]] HostLookup resolveHost(const QString &host);
using HostResolver = std::function<HostLookup(const QString &host)>;

// resolveHost on the calling thread; a failure writes "lookUpHost failed: " and the error to the
// app log and answers an empty list.
[[nodiscard]] QStringList lookUpHost(const QString &host);

struct DnsCheckOptions {
    QString host;
    QStringList knownAddresses;
    // A resolver that never answers turns into a failed check once this passes.
    std::chrono::milliseconds bound{15000};
    // The system resolver unless given.
    HostResolver resolve;
};

// The provider host and its known addresses from the settings dnsProviderHost and
// dnsProviderAddresses.
[[nodiscard]] DnsCheckOptions dnsCheckOptionsFromSettings();

struct DnsProbeResult {
    bool correct = false;
    // The look-up failures, for the app log, which only the UI thread writes.
    QStringList failures;
};

// Looks the host up; correct when an address equals a known one, or, failing that, when a second
// look-up's first address is a special-purpose one. Blocks; runs in the worker.
[[nodiscard]] DnsProbeResult probeDns(const QString &host, const QStringList &knownAddresses,
                                      const HostResolver &resolve);

// probeDns in a worker thread of its own, answered within the bound (false when it passes).
QCoro::Task<bool> checkDnsState(DnsCheckOptions options);

} // namespace app::diagnostics
