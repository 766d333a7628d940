/*
 * Writes files whole or not at all, parses stored JSON within a nesting bound and moves unusable
 * files to numbered names. AtomicFileWriter needs open, write and commit in that order; a failed
 * step leaves its reason in m_error, which makes later writes and commits answer false.
 * readStoredObject hands text it cannot use to keepDamagedFile, which works out the next number
 * from the names in the folder, so no counter is stored.
 */
#include "platform/storedfile.h"

#include "platform/jsonnesting.h"
#include "platform/knownfolders.h"
#include "platform/platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace platform {

AtomicFileWriter::AtomicFileWriter(const QString &path) : m_file(path) {}

// The answer is always false, so a step can record its failure and return in one statement.
bool AtomicFileWriter::failed(const QString &reason) {
    m_error = QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ") + reason;
    // The unfinished copy goes with the writer; the old file stays as it was.
    m_file.cancelWriting();
    return false;
}

bool AtomicFileWriter::open() {
    const QString folder = QFileInfo(m_file.fileName()).path();
    if (!createPrivateFolders(folder)) {
        m_error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(m_file.errorString());
    // Set while the temporary file is still empty, so no content is written under wider
    // permissions.
    if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed(m_file.errorString());
    return true;
}

bool AtomicFileWriter::write(QByteArrayView bytes) {
    if (!m_file.isOpen() || !m_error.isEmpty())
        return false;
    qint64 written = 0;
    // The device may take fewer bytes than offered: if 4 of 10 go in, the next round offers the
    // other 6 from offset 4. A count of 0 is treated as failure, since the loop would otherwise
    // never end.
    while (written < bytes.size()) {
        const qint64 count = m_file.write(bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            return failed(m_file.errorString());
        written += count;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (!m_file.isOpen() || !m_error.isEmpty())
        return false;
    // QSaveFile closes the file here even when it fails, so there is nothing left to cancel, and a
    // second commit stops at the isOpen test.
    if (!m_file.commit()) {
        m_error = QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ") +
                  m_file.errorString();
        return false;
    }
    return true;
}

void AtomicFileWriter::cancel() {
    m_file.cancelWriting();
}

bool writeFileAtomically(QByteArrayView bytes, const QString &path, QString *error) {
    AtomicFileWriter writer(path);
    if (writer.open() && writer.write(bytes) && writer.commit())
        return true;
    if (error)
        *error = writer.errorString();
    return false;
}

std::optional<nlohmann::ordered_json> parseStoredJson(std::string_view text, QString *reason) {
    // A stored file is bounded as a reply is: every start reads it and every save writes it again,
    // so one nested too deep would exhaust the stack at each of them.
    if (jsonnesting::textNestsDeeperThan(text)) {
        if (reason)
            *reason = QStringLiteral("the text nests deeper than a stored document may");
        return std::nullopt;
    }
    // With exceptions turned off, bad text yields a discarded value. The text "null" is valid JSON
    // and comes back as a null value, so callers that need an object check for one.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        if (reason)
            *reason = QStringLiteral("the text is not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<nlohmann::ordered_json> readStoredObject(const QString &path, const QString &what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // Closed before keepDamagedFile may rename it, because Windows refuses to rename a file that
    // is open this way.
    file.close();
    QString reason;
    std::optional<nlohmann::ordered_json> json =
        parseStoredJson(std::string_view(text.constData(), text.size()), &reason);
    if (json && json->is_object())
        return json;
    keepDamagedFile(path, what + QStringLiteral(": ") +
                              (json ? QStringLiteral("it holds no object") : reason));
    return std::nullopt;
}

namespace {

constexpr QLatin1String damagedSuffix(".damaged");

static_assert(maxDamagedCopies >= 2, "the first copy and the newest are both kept");

// Copy numbers have at most nine digits, so that a name made by hand cannot overflow the next.
constexpr quint32 highestCopyNumber = 999999999;

// The number of a damaged copy of the file called `name` (1 for the first, <name>.damaged); 0
// for any other name.
quint32 damagedCopyNumber(const QString &entry, const QString &name) {
    // For a.json, "a.json.damaged" gives 1 and "a.json.damaged.3" gives 3, while endings such as
    // ".1", ".03" or ".x" give 0, as keepDamagedFile never makes them.
    const QString first = name + damagedSuffix;
    if (entry == first)
        return 1;
    if (!entry.startsWith(first + u'.'))
        return 0;
    const QStringView digits = QStringView(entry).mid(first.size() + 1);
    if (digits.isEmpty() || digits.size() > 9 || digits.startsWith(u'0'))
        return 0;
    for (const QChar digit : digits) {
        if (digit < u'0' || digit > u'9')
            return 0;
    }
    const quint32 number = digits.toUInt();
    return number >= 2 ? number : 0;
}

struct DamagedCopy {
    quint32 number;
    QString path;
};

QList<DamagedCopy> listDamagedCopies(const QString &path) {
    const QFileInfo file(path);
    const QString name = file.fileName();
    QList<DamagedCopy> copies;
    // Copies of a file whose name starts with a dot are hidden too; leaving them out would make
    // their numbers look free.
    const QStringList entries = file.dir().entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (const quint32 number = damagedCopyNumber(entry, name))
            copies.append({number, file.dir().filePath(entry)});
    }
    // Sorted by number because as text ".damaged.10" would come before ".damaged.2";
    // keepDamagedFile relies on the positions in this list.
    std::sort(copies.begin(), copies.end(),
              [](const DamagedCopy &a, const DamagedCopy &b) { return a.number < b.number; });
    return copies;
}

// A copy may itself have been a folder; a link goes, never what it points at.
bool removeCopy(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

QStringList damagedCopies(const QString &path) {
    QStringList paths;
    for (const DamagedCopy &copy : listDamagedCopies(path))
        paths.append(copy.path);
    return paths;
}

bool keepDamagedFile(const QString &path, const QString &reason) {
    QList<DamagedCopy> copies = listDamagedCopies(path);
    while (copies.size() >= maxDamagedCopies) {
        // Index 0 is the lowest number, and index 1 the oldest after it: with 1, 4, 5, 6 and 7
        // kept, 4 goes and the new copy becomes 8. The entry leaves the list even if its removal
        // fails, so the loop ends.
        const DamagedCopy older = copies.takeAt(1);
        if (removeCopy(older.path))
            writeLog(QStringLiteral("older damaged copy removed: ") + older.path);
        else
            writeLog(QStringLiteral("cannot remove the older damaged copy ") + older.path);
    }
    // Counting on from the highest number, not filling gaps, keeps the order of numbers the order
    // of age.
    quint32 number = copies.isEmpty() ? 1 : copies.last().number + 1;
    // Only a name made by hand gets here; the newest copy gives way to this one.
    if (number > highestCopyNumber) {
        // QFile::rename does not overwrite an existing file, so the copy holding this number has
        // to go first.
        number = highestCopyNumber;
        removeCopy(copies.last().path);
    }
    const QString damaged =
        path + damagedSuffix + (number == 1 ? QString() : QStringLiteral(".%1").arg(number));
    if (!QFile::rename(path, damaged)) {
        writeLog(QStringLiteral("cannot keep the damaged file aside: ") + path +
                 QStringLiteral(": ") + reason);
        return false;
    }
    writeLog(QStringLiteral("damaged file kept as ") + damaged + QStringLiteral(": ") + reason);
    return true;
}

} // namespace platform
