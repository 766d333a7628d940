#include "platform/storedfile.h"

#include "platform/jsonnesting.h"
#include "platform/knownfolders.h"
#include "platform/platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

AtomicFileWriter::AtomicFileWriter(const QString &path) : m_file(path) {}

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
    if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed(m_file.errorString());
    return true;
}

bool AtomicFileWriter::write(QByteArrayView bytes) {
    if (!m_file.isOpen() || !m_error.isEmpty())
        return false;
    qint64 written = 0;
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

bool keepDamagedFile(const QString &path, const QString &reason) {
    const QString damaged = path + QStringLiteral(".damaged");
    // Only the latest damaged copy is kept; it may itself have been a folder.
    if (QFileInfo(damaged).isDir())
        QDir(damaged).removeRecursively();
    else
        QFile::remove(damaged);
    if (!QFile::rename(path, damaged)) {
        writeLog(QStringLiteral("cannot keep the damaged file aside: ") + path +
                 QStringLiteral(": ") + reason);
        return false;
    }
    writeLog(QStringLiteral("damaged file kept as ") + damaged + QStringLiteral(": ") + reason);
    return true;
}

} // namespace platform
