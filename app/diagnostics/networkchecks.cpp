/*
 * Answers questions about the machine's network: whether a usable connection or another VPN
 * adapter is present, which system proxy is switched on, and whether DNS gives a plausible answer.
 * The proxy checks read the registry through readRegistryValue, which reports trouble by throwing
 * RegistryReadError. The DNS check runs probeDns on a pool thread, since host look-ups block,
 * while checkDnsState waits on the event loop with a time limit. probeDns collects its failures
 * instead of logging them, and checkDnsState logs them once the result is back.
 */
#include "app/diagnostics/networkchecks.h"

#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace app::diagnostics {

namespace {

const QString internetSettingsKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

QString bracketList(const QStringList &items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Closes the key on every way out of the read.
class OpenKey {
public:
    // Takes over a key that is already open; the registry is held by reference and must outlive
    // this object.
    OpenKey(platform::Registry &registry, platform::RegKey key)
        : m_registry(registry), m_key(key) {}
    // A copy would close the same key a second time.
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    ~OpenKey() { m_registry.regCloseKey(m_key); }
    [[nodiscard]] platform::RegKey key() const { return m_key; }

private:
    platform::Registry &m_registry;
    platform::RegKey m_key;
};

} // namespace

const QStringList &specialPurposeBlocksV4() {
    static const QStringList blocks{
        QStringLiteral("0.0.0.0/8"),          QStringLiteral("0.0.0.0/32"),
        QStringLiteral("10.0.0.0/8"),         QStringLiteral("100.64.0.0/10"),
        QStringLiteral("127.0.0.0/8"),        QStringLiteral("169.254.0.0/16"),
        QStringLiteral("172.16.0.0/12"),      QStringLiteral("192.0.0.0/24"),
        QStringLiteral("192.0.0.0/29"),       QStringLiteral("192.0.0.8/32"),
        QStringLiteral("192.0.0.9/32"),       QStringLiteral("192.0.0.10/32"),
        QStringLiteral("192.0.0.170/32"),     QStringLiteral("192.0.0.171/32"),
        QStringLiteral("192.0.2.0/24"),       QStringLiteral("192.31.196.0/24"),
        QStringLiteral("192.52.193.0/24"),    QStringLiteral("192.88.99.0/24"),
        QStringLiteral("192.168.0.0/16"),     QStringLiteral("192.175.48.0/24"),
        QStringLiteral("198.18.0.0/15"),      QStringLiteral("198.51.100.0/24"),
        QStringLiteral("203.0.113.0/24"),     QStringLiteral("240.0.0.0/4"),
        QStringLiteral("255.255.255.255/32"),
    };
    return blocks;
}

const QStringList &specialPurposeBlocksV6() {
    static const QStringList blocks{
        QStringLiteral("::1/128"),           QStringLiteral("::/128"),
        QStringLiteral("::ffff:0:0/96"),     QStringLiteral("64:ff9b::/96"),
        QStringLiteral("64:ff9b:1::/48"),    QStringLiteral("100::/64"),
        QStringLiteral("2001::/23"),         QStringLiteral("2001::/32"),
        QStringLiteral("2001:1::1/128"),     QStringLiteral("2001:1::2/128"),
        QStringLiteral("2001:2::/48"),       QStringLiteral("2001:3::/32"),
        QStringLiteral("2001:4:112::/48"),   QStringLiteral("2001:10::/28"),
        QStringLiteral("2001:20::/28"),      QStringLiteral("2001:30::/28"),
        QStringLiteral("2001:db8::/32"),     QStringLiteral("2002::/16"),
        QStringLiteral("2620:4f:8000::/48"), QStringLiteral("fc00::/7"),
        QStringLiteral("fe80::/10"),
    };
    return blocks;
}

bool cidrContains(const QString &block, const QString &address) {
    const QStringList parts = block.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    bool numeric = false;
    const int prefixLength = parts[1].toInt(&numeric);
    const QHostAddress base(parts[0]);
    const QHostAddress candidate(address);
    if (!numeric || base.isNull() || candidate.isNull() || base.protocol() != candidate.protocol())
        return false;
    const int width = base.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    // The bound depends on the family: /64 is valid for IPv6 but is refused for IPv4.
    if (prefixLength < 0 || prefixLength > width)
        return false;
    return candidate.isInSubnet(base, prefixLength);
}

// Expects a literal address; a host name does not parse and answers false. The family picks the
// list, so an address is only tested against blocks of its own kind.
bool isSpecialPurposeAddress(const QString &address) {
    const QHostAddress parsed(address);
    if (parsed.isNull())
        return false;
    const QStringList *blocks = nullptr;
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol)
        blocks = &specialPurposeBlocksV4();
    else if (parsed.protocol() == QAbstractSocket::IPv6Protocol)
        blocks = &specialPurposeBlocksV6();
    else
        return false;
    for (const QString &block : *blocks) {
        if (cidrContains(block, address))
            return true;
    }
    return false;
}

// One of these three kinds is enough, whatever else is listed; an empty list, or one with only
// other kinds, answers false.
bool hasUsableNetwork(const QList<platform::ConnectivityKind> &kinds) {
    using platform::ConnectivityKind;
    return kinds.contains(ConnectivityKind::wifi) || kinds.contains(ConnectivityKind::mobile) ||
           kinds.contains(ConnectivityKind::ethernet);
}

QStringList findOtherVpnAdapters(const QStringList &patterns) {
    const QStringList names = networkInterfaceNames();
    writeInfoLog(QStringLiteral("isVpnActive interfaces ") + bracketList(names));
    QStringList found;
    for (const QString &name : names) {
        for (const QString &pattern : patterns) {
            // Matches a pattern anywhere in the name, with case respected; an empty pattern would
            // match every adapter.
            if (name.contains(pattern, Qt::CaseSensitive)) {
                found << name;
                // Stops at the first match, so an adapter that fits several patterns is listed
                // once.
                break;
            }
        }
    }
    return found;
}

// Gives a number for a Dword value and text for an Sz value; any other type throws. The error
// carries the registry's own status when a call failed, or InvalidParameter when the data has the
// wrong form, and isSystemProxyEnabled relies on that difference.
RegistryValue readRegistryValue(platform::Registry &registry, platform::RegKey root,
                                const QString &subKey, const QString &valueName) {
    platform::RegKey handle = 0;
    const std::int32_t opened =
        registry.regOpenKeyEx(root, subKey, platform::RegistryAccess::Read, &handle);
    if (opened != platform::RegistryStatus::Success)
        throw RegistryReadError(QStringLiteral("cannot open ") + subKey, opened);
    // Made only after the open succeeded, so there is always a key to close, including when one of
    // the throws below leaves the function.
    const OpenKey key(registry, handle);
    std::uint32_t type = 0;
    QByteArray data;
    const std::int32_t queried = registry.regQueryValueEx(key.key(), valueName, &type, &data);
    if (queried != platform::RegistryStatus::Success)
        throw RegistryReadError(QStringLiteral("cannot read ") + valueName, queried);
    if (type == platform::RegistryType::Dword) {
        if (data.size() != 4)
            throw RegistryReadError(valueName + QStringLiteral(" is not four bytes"),
                                    platform::RegistryStatus::InvalidParameter);
        // The stored bytes are little-endian: 01 00 00 00 reads as 1 on any host.
        return qFromLittleEndian<quint32>(data.constData());
    }
    if (type == platform::RegistryType::Sz) {
        const auto *units = reinterpret_cast<const char16_t *>(data.constData());
        // The size is in bytes and the text in UTF-16 units. Stored terminators are dropped, so
        // the bytes 61 00 00 00 start as two units and end as the one-letter text "a". An odd last
        // byte is ignored.
        qsizetype length = data.size() / 2;
        while (length > 0 && units[length - 1] == u'\0')
            --length;
        QString text(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            text[i] = QChar(qFromLittleEndian<quint16>(data.constData() + 2 * i));
        return text;
    }
    throw RegistryReadError(valueName + QStringLiteral(" has type ") + QString::number(type),
                            platform::RegistryStatus::InvalidParameter);
}

bool isSystemProxyEnabled(platform::Registry &registry) {
    try {
        const RegistryValue value =
            readRegistryValue(registry, platform::RegistryRoot::CurrentUser, internetSettingsKey,
                              QStringLiteral("ProxyEnable"));
        const auto *number = std::get_if<quint32>(&value);
        if (!number)
            throw RegistryReadError(QStringLiteral("ProxyEnable is not a number"),
                                    platform::RegistryStatus::InvalidParameter);
        // Only the value 1 counts as on; any other number answers false.
        return *number == 1;
    } catch (const RegistryReadError &error) {
        // A missing key or value means that no proxy was ever set, which is a plain "off". Other
        // failures, a value of the wrong type among them, go on to the caller.
        if (error.status() == platform::RegistryStatus::FileNotFound)
            return false;
        throw;
    }
}

// Unlike isSystemProxyEnabled, this lets no RegistryReadError out: a failed read gives none, just
// as a disabled proxy does. An empty server text is still returned as a value.
std::optional<QString> enabledSystemProxyServer(platform::Registry &registry) {
    try {
        if (!isSystemProxyEnabled(registry))
            return std::nullopt;
        const RegistryValue value =
            readRegistryValue(registry, platform::RegistryRoot::CurrentUser, internetSettingsKey,
                              QStringLiteral("ProxyServer"));
        if (const auto *server = std::get_if<QString>(&value))
            return *server;
    } catch (const RegistryReadError &) {
    }
    return std::nullopt;
}

// Fills either the addresses or the error, never both. The look-up blocks the calling thread until
// the system resolver answers.
HostLookup resolveHost(const QString &host) {
    HostLookup answer;
    // A literal address needs no look-up and comes back in Qt's normal spelling, so it compares
    // equal to other addresses written by toString.
    if (const QHostAddress literal(host); !literal.isNull()) {
        answer.addresses << literal.toString();
        return answer;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError) {
        answer.error = info.errorString();
        return answer;
    }
    for (const QHostAddress &address : info.addresses())
        answer.addresses << address.toString();
    if (answer.addresses.isEmpty())
        answer.error = QStringLiteral("no address for ") + host;
    return answer;
}

// Runs on the caller's thread and blocks it for as long as the resolver takes. A failure is
// logged, and the caller sees it only as missing addresses.
QStringList lookUpHost(const QString &host) {
    const auto &hook = diagnosticsHooks().resolveHost;
    const HostLookup answer = hook ? hook(host) : resolveHost(host);
    if (!answer.error.isEmpty())
        writeInfoLog(QStringLiteral("lookUpHost failed: ") + answer.error);
    return answer.addresses;
}

DnsCheckOptions dnsCheckOptionsFromSettings() {
    DnsCheckOptions options;
    const auto &settings = AppSettings::instance();
    options.host = settings.text("dnsProviderHost");
    const auto &values = settings.file().values();
    // A missing or non-array setting leaves the list empty, and entries that are not strings are
    // skipped. With an empty list, probeDns can only succeed through its second look-up.
    if (const auto found = values.find("dnsProviderAddresses");
        found != values.end() && found->is_array()) {
        for (const auto &entry : *found) {
            if (entry.is_string())
                options.knownAddresses << QString::fromStdString(entry.get<std::string>());
        }
    }
    // The hook is fetched here so that the probe's thread need not reach into diagnosticsHooks
    // itself.
    options.resolve = diagnosticsHooks().resolveHost;
    return options;
}

DnsProbeResult probeDns(const QString &host, const QStringList &knownAddresses,
                        const HostResolver &resolve) {
    DnsProbeResult result;
    auto lookUp = [&](void) {
        HostLookup answer = resolve ? resolve(host) : resolveHost(host);
        // Failures are kept even when the other look-up succeeds, so a correct result can still
        // carry one.
        if (!answer.error.isEmpty())
            result.failures << answer.error;
        return answer.addresses;
    };
    for (const QString &address : lookUp()) {
        if (knownAddresses.contains(address)) {
            result.correct = true;
            return result;
        }
    }
    const QStringList again = lookUp();
    result.correct = !again.isEmpty() && isSpecialPurposeAddress(again.first());
    return result;
}

// One timer serves as both deadline and wake-up: it fires after the bound, or at once when the
// probe finishes first. The caller's thread needs a running event loop, since both the timer and
// the watcher report through it.
QCoro::Task<bool> checkDnsState(DnsCheckOptions options) {
    struct Outcome {
        bool answered = false;
        DnsProbeResult result;
    };
    const auto outcome = std::make_shared<Outcome>();
    QTimer wake;
    wake.setSingleShot(true);
    // Started before the probe is queued, so time spent waiting for a free pool thread counts
    // towards the bound.
    wake.start(options.bound);
    // The worker gets its own copies of everything it reads; it reports through the watcher only.
    QFutureWatcher<DnsProbeResult> watcher;
    QObject::connect(&watcher, &QFutureWatcher<DnsProbeResult>::finished, &wake,
                     [outcome, &watcher, &wake] {
                         outcome->answered = true;
                         outcome->result = watcher.result();
                         // Restarting with zero replaces the remaining wait, so the coroutine
                         // resumes on a following turn of the loop.
                         wake.start(0);
                     });
    // Set after the signal is connected, so that even a probe that finishes at once is noticed.
    watcher.setFuture(
        QtConcurrent::run(&probeDns, options.host, options.knownAddresses, options.resolve));
    co_await wake;
    // After a timeout the probe keeps running on its thread, as it cannot be cancelled.
    // Disconnecting keeps a late finish from touching the locals of this coroutine, and its result
    // is dropped.
    watcher.disconnect();
    bool correct = false;
    if (outcome->answered) {
        for (const QString &failure : outcome->result.failures)
            writeInfoLog(QStringLiteral("lookUpHost failed: ") + failure);
        correct = outcome->result.correct;
    } else {
        // Running out of time counts as incorrect DNS, the same answer as a failed probe; only the
        // log tells them apart.
        writeInfoLog(QStringLiteral("lookUpHost failed: no answer within ") +
                     QString::number(options.bound.count()) + QStringLiteral(" ms"));
    }
    writeInfoLog(QStringLiteral("_checkDNS:isDnsOk--") +
                 (correct ? QStringLiteral("true") : QStringLiteral("false")));
    co_return correct;
}

} // namespace app::diagnostics
