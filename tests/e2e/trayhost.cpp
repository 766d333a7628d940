/*
 * Runs a private D-Bus bus with a small tray watcher on it, then reads and clicks the menus of the
 * items that register there. start launches the daemon, takes the address it prints, connects and
 * publishes the watcher; the calls to items use that connection, so they have to come after a
 * successful start. A registration arrives at the adaptor's slot, which appends to the list that
 * items() hands out. menuPath finds an item's menu object, menuEntries flattens its layout, and
 * clickMenuEntry looks up a label in that and sends the event. The watcher answers from this
 * process, so its event loop has to run while a program registers.
 */
#include "tests/e2e/trayhost.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>

#include <functional>

namespace e2e {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int callTimeoutMs = 5000;

// A session bus of our own: no service activation, so nothing else starts on it.
constexpr char busConfig[] = R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Reads one menu node: a structure of id, properties and an array of children, each child wrapped
// in a variant. The reads must follow that order, as the argument is a stream. A node is appended
// before its children, so a root holding 1 (with submenu entry 2) and 3 gives 1, 2, 3. An entry
// without a label property, as separators usually are, gets an empty label.
void readLayout(const QDBusArgument &argument, QList<TrayHost::MenuEntry> &entries, bool root) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (!root)
        entries.append({id, properties.value(QStringLiteral("label")).toString()});
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readLayout(qvariant_cast<QDBusArgument>(child.variant()), entries, false);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

// What a tray host's watcher offers: items register with it, and it says a host shows them.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
public:
    QList<TrayHost::Item> items;
};

class StatusNotifierWatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // The watcher is the adaptor's parent, which both attaches the D-Bus interface to it and makes
    // it delete the adaptor.
    explicit StatusNotifierWatcherAdaptor(StatusNotifierWatcher *watcher)
        : QDBusAbstractAdaptor(watcher), m_watcher(watcher) {}

    [[nodiscard]] QStringList registeredItems() const {
        QStringList names;
        for (const auto &item : std::as_const(m_watcher->items))
            names << item.service + item.path;
        return names;
    }
    [[nodiscard]] bool isHostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }

public Q_SLOTS:
    // The argument is a bus name, or an object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message) {
        TrayHost::Item item;
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            // The caller named only a path, so the sender's unique bus name completes the address:
            // a caller :1.7 with path /Foo is stored as ":1.7" and "/Foo". A bus name cannot begin
            // with a slash, so the first character settles the case.
            item.service = message.service();
            item.path = serviceOrPath;
        } else {
            item.service = serviceOrPath;
            item.path = itemPath;
        }
        // Entries are appended without a check for duplicates and stay after their program has
        // ended; ownerPid can tell whether the name still has an owner.
        m_watcher->items.append(item);
        Q_EMIT StatusNotifierItemRegistered(item.service + item.path);
    }
    // Nothing to record, as isHostRegistered answers true without a host having registered.
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    StatusNotifierWatcher *m_watcher;
};

// Constructor and destructor are defined here because the header only declares
// StatusNotifierWatcher, and the unique_ptr needs the complete type to delete it.
TrayHost::TrayHost() = default;

TrayHost::~TrayHost() {
    // The connection is closed before the daemon behind it is stopped. The daemon gets 3 seconds
    // to end by itself before it is killed; m_dir, declared first, is removed last, when the
    // daemon no longer uses it.
    if (m_connection)
        QDBusConnection::disconnectFromBus(m_connection->name());
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
}

bool TrayHost::start() {
    if (!m_dir.isValid())
        return false;
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QString::fromLatin1(busConfig).arg(m_dir.path()).toUtf8());
    // Closing writes out the buffered text, so the daemon started next finds the whole
    // configuration.
    config.close();

    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(5000))
        return false;
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // The address may arrive in pieces, and the newline marks it as complete. Output is gathered
    // in waits of up to 200 ms for about 10 seconds; if nothing has come by then, the empty
    // address below makes start fail.
    while (!output.contains('\n') && timer.elapsed() < 10000) {
        m_daemon.waitForReadyRead(200);
        output += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(output.trimmed());
    if (m_address.isEmpty())
        return false;

    m_connection = QDBusConnection::connectToBus(m_address, QStringLiteral("e2e-tray-host"));
    if (!m_connection->isConnected())
        return false;
    m_watcher = std::make_unique<StatusNotifierWatcher>();
    new StatusNotifierWatcherAdaptor(m_watcher.get());
    // The object is exported before the service name is taken, so a program that sees the name
    // appear already finds the watcher behind it.
    return m_connection->registerObject(watcherPath, m_watcher.get(),
                                        QDBusConnection::ExportAdaptors) &&
           m_connection->registerService(watcherService);
}

QList<TrayHost::Item> TrayHost::items() const {
    return m_watcher ? m_watcher->items : QList<Item>();
}

qint64 TrayHost::ownerPid(const Item &item) const {
    const QDBusReply<uint> pid = m_connection->interface()->servicePid(item.service);
    // An error reply, such as for a name that has no owner any more, becomes 0.
    return pid.isValid() ? qint64(pid.value()) : 0;
}

std::optional<QString> TrayHost::menuPath(const Item &item) const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << itemInterface << QStringLiteral("Menu");
    // The event loop keeps running, so the watcher answers the item meanwhile.
    const QDBusMessage reply = m_connection->call(get, QDBus::BlockWithGui, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // A property arrives wrapped in a variant, which has to be opened before the object path in it
    // can be read.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    const QString path = qvariant_cast<QDBusObjectPath>(value).path();
    // Qt names a missing menu "/NO_DBUSMENU".
    if (path.isEmpty() || path == QLatin1String("/NO_DBUSMENU"))
        return std::nullopt;
    return path;
}

QList<TrayHost::MenuEntry> TrayHost::menuEntries(const Item &item) const {
    const std::optional<QString> path = menuPath(item);
    if (!path)
        return {};
    QDBusMessage layout = QDBusMessage::createMethodCall(item.service, *path, menuInterface,
                                                         QStringLiteral("GetLayout"));
    // Asks for the tree from the root (id 0), at every depth (-1), with all properties (empty
    // list). The reply carries a revision number first and the layout second, hence the check for
    // two arguments.
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = m_connection->call(layout, QDBus::BlockWithGui, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    QList<MenuEntry> entries;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries, true);
    return entries;
}

// Makes up to three blocking calls, as menuEntries looks up the menu path again, so with 5 seconds
// for each it can take close to 15. Labels must match exactly, and of several equal ones the first
// in depth-first order is clicked.
bool TrayHost::clickMenuEntry(const Item &item, const QString &label) {
    const std::optional<QString> path = menuPath(item);
    if (!path)
        return false;
    for (const MenuEntry &entry : menuEntries(item)) {
        if (entry.label != label)
            continue;
        QDBusMessage event = QDBusMessage::createMethodCall(item.service, *path, menuInterface,
                                                            QStringLiteral("Event"));
        event << entry.id << QStringLiteral("clicked")
              << QVariant::fromValue(QDBusVariant(QVariant(0))) << uint(0);
        // The program may end before it answers; the click has been delivered either way.
        return m_connection->send(event);
    }
    return false;
}

} // namespace e2e

#include "trayhost.moc"
