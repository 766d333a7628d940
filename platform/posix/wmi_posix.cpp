/*
 * Answers a small part of WQL from Linux system files. A query names one of four Windows classes
 * and may compare one property with a quoted string; execQuery has the class's rows built afresh,
 * filters them and appends the requested property of each remaining row to the caller's list. A
 * class whose data can't be read yields no rows, which makes an empty but successful result. Row
 * keys carry the Windows property names and are matched without regard to case.
 */
#include "platform/wmi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <map>
#include <optional>
#include <vector>

namespace platform {

namespace {

using Row = std::map<QString, QVariant>;

// A file that can't be opened and a blank first line both give an empty string, which the callers
// take as "not available".
QString readFirstLine(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

std::vector<Row> computerSystemProduct() {
    // The firmware's UUID needs root; the machine id is this system's stable identity otherwise.
    QString uuid = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_uuid")).toUpper();
    if (uuid.isEmpty()) {
        const QString id = readFirstLine(QStringLiteral("/etc/machine-id")).toUpper();
        // Only an id of 32 characters can be cut into the 8-4-4-4-12 groups of a UUID:
        // 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF. With any
        // other length there is no row.
        if (id.size() != 32)
            return {};
        uuid = id.left(8) + '-' + id.mid(8, 4) + '-' + id.mid(12, 4) + '-' + id.mid(16, 4) + '-' +
               id.mid(20);
    }
    return {Row{{QStringLiteral("UUID"), uuid}}};
}

std::vector<Row> operatingSystem() {
    // This is the kernel's version, not the distribution's.
    return {Row{{QStringLiteral("Version"), QSysInfo::kernelVersion()}}};
}

std::vector<Row> baseBoard() {
    const QString vendor = readFirstLine(QStringLiteral("/sys/class/dmi/id/board_vendor"));
    if (vendor.isEmpty())
        return {};
    return {Row{{QStringLiteral("Manufacturer"), vendor}}};
}

// A process's image name: the file name of its executable, as Windows names processes.
QString imageName(const QString &pid) {
    // The link can't be read for kernel threads or, without the rights, for other users'
    // processes; the name then comes from the command line, and last from comm, which the kernel
    // cuts to 15 characters.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty())
        return QFileInfo(exe.endsWith(QLatin1String(" (deleted)")) ? exe.chopped(10) : exe)
            .fileName();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
        // Arguments are separated by null bytes, so the first piece is the program as it was
        // called. Kernel threads have an empty command line and fall through.
        const QByteArray first = cmdline.readAll().split('\0').value(0);
        if (!first.isEmpty())
            return QFileInfo(QString::fromLocal8Bit(first)).fileName();
    }
    return readFirstLine(QStringLiteral("/proc/%1/comm").arg(pid));
}

std::vector<Row> processes() {
    std::vector<Row> rows;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries) {
        bool ok = false;
        const uint pid = entry.toUInt(&ok);
        // Entries of /proc that aren't numbers, such as "sys", are no processes.
        if (!ok)
            continue;
        const QString name = imageName(entry);
        // A process may end between the listing and the reading of its name; it is then left out.
        if (name.isEmpty())
            continue;
        rows.push_back(Row{{QStringLiteral("Name"), name},
                           {QStringLiteral("ProcessId"), QVariant::fromValue(quint32(pid))}});
    }
    return rows;
}

// The literal of a WQL string: quotes and backslashes escaped by a backslash.
std::optional<QString> parseLiteral(const QString &text) {
    // The text must begin and end with the same quote, so a bare number such as 42 is refused.
    if (text.size() < 2 || text.front() != text.back() ||
        (text.front() != '\'' && text.front() != '"'))
        return std::nullopt;
    QString value;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        QChar c = text[i];
        if (c == '\\') {
            // The character after a backslash is taken as it stands: 'a\'b' gives a'b. In 'a\' the
            // backslash would swallow the closing quote, so the literal is refused.
            if (++i >= text.size() - 1)
                return std::nullopt;
            c = text[i];
        } else if (c == text.front()) {
            // Only the enclosing kind of quote needs escaping inside; "it's" is valid as written.
            return std::nullopt;
        }
        value += c;
    }
    return value;
}

class PosixWmi final : public Wmi {
public:
    // Appends to `values` without clearing it first.
    std::int32_t execQuery(const QString &wql, const QString &property,
                           QVariantList *values) override {
        // The lazy third group leaves trailing spaces to the end of the pattern, so they don't
        // become part of the literal.
        static const QRegularExpression grammar(
            QStringLiteral(
                R"(^\s*select\s+\*\s+from\s+(\w+)(?:\s+where\s+(\w+)\s*=\s*(.+?))?\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = grammar.match(wql);
        if (!match.hasMatch() || values == nullptr)
            return WmiResult::InvalidQuery;
        const QString className = match.captured(1);
        std::vector<Row> rows;
        if (className.compare(QLatin1String("Win32_ComputerSystemProduct"), Qt::CaseInsensitive) ==
            0)
            rows = computerSystemProduct();
        else if (className.compare(QLatin1String("Win32_OperatingSystem"), Qt::CaseInsensitive) ==
                 0)
            rows = operatingSystem();
        else if (className.compare(QLatin1String("Win32_BaseBoard"), Qt::CaseInsensitive) == 0)
            rows = baseBoard();
        else if (className.compare(QLatin1String("Win32_Process"), Qt::CaseInsensitive) == 0)
            rows = processes();
        else
            return WmiResult::InvalidClass;

        QString filterProperty;
        std::optional<QString> filterValue;
        if (match.hasCaptured(2)) {
            filterProperty = match.captured(2);
            filterValue = parseLiteral(match.captured(3));
            if (!filterValue)
                return WmiResult::InvalidQuery;
        }
        // An empty result means the row has no such property, as distinct from a property with an
        // empty value.
        const auto find = [](const Row &row, const QString &name) {
            for (const auto &[key, value] : row)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return std::optional<QVariant>(value);
            return std::optional<QVariant>();
        };
        for (const Row &row : rows) {
            if (filterValue) {
                const auto value = find(row, filterProperty);
                // An unknown property in the condition makes the query invalid, while an unknown
                // requested property gives NotFound. Both show only when there is a row to look
                // at: with no rows, or none that match for the latter, the result is Ok.
                if (!value)
                    return WmiResult::InvalidQuery;
                // WQL compares strings without regard to case.
                if (value->toString().compare(*filterValue, Qt::CaseInsensitive) != 0)
                    continue;
            }
            const auto value = find(row, property);
            if (!value)
                return WmiResult::NotFound;
            // For Win32_Process where Name = 'BASH' and the property ProcessId, this adds the id
            // of every process named bash.
            values->append(*value);
        }
        return WmiResult::Ok;
    }
};

} // namespace

std::unique_ptr<Wmi> createWmi() {
    return std::make_unique<PosixWmi>();
}

} // namespace platform
