/*
 * Reads the texts a running program shows by walking its accessibility tree over D-Bus. shown()
 * gets the program's bus name from programName(), then hands the root element to a Reader, whose
 * collect() goes down depth first and appends each text with its box. Questions to the bus block
 * with a time limit, and an error or empty reply counts as nothing there. Both methods find the
 * connection again by its stored name, so that name must be unique in the process.
 */
#include "tests/e2e/accessibletexts.h"

#include <QAtomicInt>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace e2e {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The state bits of the accessibility protocol.
constexpr int visibleBit = 30;
constexpr int showingBit = 25;
// Bounds of one reading: a page has a few hundred elements.
constexpr int maximumDepth = 64;
constexpr int maximumNodes = 5000;
constexpr int callTimeoutMs = 2000;

// An element is addressed by both parts together: the path alone means nothing without the bus
// name that serves it.
struct Node {
    QString service;
    QString path;
};

class Reader {
public:
    explicit Reader(const QDBusConnection &connection) : m_connection(connection) {}

    // Blocks without running the event loop. A timeout comes back as an error message, which
    // isAnswer() turns down.
    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}) const {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return m_connection.call(message, QDBus::Block, callTimeoutMs);
    }

    // Every reader of a reply checks this first, because constFirst() must not be called on an
    // empty list.
    static bool isAnswer(const QDBusMessage &reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    }

    // The reply is an array of (bus name, object path) pairs, and the begin and end calls must
    // follow that nesting. An empty result means either a leaf or no answer.
    QList<Node> children(const Node &node) const {
        QList<Node> found;
        const QDBusMessage reply = call(node, accessibleInterface, QStringLiteral("GetChildren"));
        if (!isAnswer(reply))
            return found;
        const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            found.append({service, path.path()});
        }
        argument.endArray();
        return found;
    }

    // The two words of the element's state bits; none when it does not answer.
    std::optional<QList<uint>> state(const Node &node) const {
        const QDBusMessage reply = call(node, accessibleInterface, QStringLiteral("GetState"));
        if (!isAnswer(reply))
            return std::nullopt;
        const QVariant value = reply.arguments().constFirst();
        // Qt hands over an array of unsigned integers still marshalled, so it has to be unpacked
        // here.
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
        return value.value<QList<uint>>();
    }

    // Get wraps the property in a D-Bus variant, hence the two steps of unwrapping. No answer
    // looks the same as an empty name.
    QString name(const Node &node) const {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {accessibleInterface, QStringLiteral("Name")});
        if (!isAnswer(reply))
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    QRect box(const Node &node) const {
        // Coordinates on the screen (0).
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Component"),
                                        QStringLiteral("GetExtents"), {QVariant::fromValue(0u)});
        if (!isAnswer(reply))
            return {};
        const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return {x, y, width, height};
    }

    // Depth 0 is the application, 1 its windows, 2 and more their contents. A window's own name is
    // therefore not collected, and a parent's text comes before those of its children.
    void collect(const Node &node, int depth, QList<AccessibleTexts::Text> &texts) {
        if (depth > maximumDepth || ++m_visited > maximumNodes)
            return;
        const auto bits = state(node);
        const auto has = [&bits](int bit) {
            // Both bits are below 32, so the first word is enough. With 0x42000000, shifting by 30
            // gives 1 and by 25 gives 33, both odd, so both are set. Without an answer no bit is.
            return bits && !bits->isEmpty() && (bits->constFirst() >> bit) & 1u;
        };
        // The application's own element carries no state of a window; below it, what is not
        // visible hides everything it holds.
        if (depth > 0 && !has(visibleBit))
            return;
        // An element that is visible but not showing adds no text, yet its children are still
        // walked.
        if (depth > 1 && has(showingBit)) {
            const QString text = name(node);
            if (!text.isEmpty())
                texts.append({text, box(node)});
        }
        const QList<Node> below = children(node);
        for (const Node &child : below)
            collect(child, depth + 1, texts);
    }

private:
    QDBusConnection m_connection;
    // Counts over the whole walk, not per branch, so the 5001st element within the depth limit
    // ends its branch unread.
    int m_visited = 0;
};

QString uniqueConnectionName() {
    static QAtomicInt next;
    return QStringLiteral("e2e-accessibility-%1").arg(next.fetchAndAddRelaxed(1));
}

} // namespace

AccessibleTexts::AccessibleTexts(QString busAddress, qint64 pid)
    : m_connectionName(uniqueConnectionName()), m_pid(pid) {
    // Qt keeps the connection under its name until disconnectFromBus(). A failure surfaces later,
    // in the isConnected() check of shown().
    QDBusConnection::connectToBus(busAddress, m_connectionName);
}

AccessibleTexts::~AccessibleTexts() {
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString AccessibleTexts::programName() const {
    const QDBusConnection connection(m_connectionName);
    const Reader reader(connection);
    const Node bus{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")};
    const QDBusMessage names =
        reader.call(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    if (!Reader::isAnswer(names))
        return {};
    const QStringList all = names.arguments().constFirst().toStringList();
    for (const QString &name : all) {
        // Only unique names start with a colon. Well-known names are further names of those same
        // connections.
        if (!name.startsWith(QLatin1Char(':')))
            continue;
        // Only the program's connections are asked: this process's own would answer only after
        // the call timed out.
        const QDBusMessage pid = reader.call(bus, QStringLiteral("org.freedesktop.DBus"),
                                             QStringLiteral("GetConnectionUnixProcessID"), {name});
        if (!Reader::isAnswer(pid) || pid.arguments().constFirst().toLongLong() != m_pid)
            continue;
        // The process may hold several connections; the one whose root element has children is
        // taken.
        if (!reader.children({name, rootPath}).isEmpty())
            return name;
    }
    return {};
}

QList<AccessibleTexts::Text> AccessibleTexts::shown() const {
    QList<Text> texts;
    const QDBusConnection connection(m_connectionName);
    if (!connection.isConnected())
        return texts;
    const QString program = programName();
    if (program.isEmpty())
        return texts;
    // A new Reader for each reading starts the element count at zero.
    Reader reader(connection);
    reader.collect({program, rootPath}, 0, texts);
    return texts;
}

} // namespace e2e
