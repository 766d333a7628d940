/*
 * Packs the app's log files into one zip archive, kept both on disk and in memory.
 * packDiagnosisLogs gathers the log paths and the data directory, then hands copies to a worker,
 * where packArchive builds the zip in a libzip memory buffer, reads it back and writes it out as a
 * file. The bytes returned are the ones handed to the file writer, and libzip and file-writing
 * failures surface as ArchiveError.
 */
#include "app/diagnostics/logarchive.h"

#include "app/frame/appfiles.h"
#include "app/frame/workerjob.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>

namespace app::diagnostics {

namespace {

// The text belongs to the error object, so this copy must be made before zip_error_fini or
// zip_discard runs.
QString zipErrorText(zip_error_t *error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

// Turns a FileError into an ArchiveError, so that callers of packArchive need not know how the
// file is written.
void writeBytes(const QString &path, const QByteArray &bytes) {
    try {
        writeFileBytes(bytes, path);
    } catch (const FileError &error) {
        throw ArchiveError(error.what());
    }
}

// The bytes libzip wrote into a buffer source.
QByteArray bufferBytes(zip_source_t *buffer) {
    if (zip_source_open(buffer) != 0)
        return {};
    QByteArray bytes;
    // The size is the position after seeking to the end. A failed seek or a short read leaves the
    // result empty, which packArchive treats as a failure.
    if (zip_source_seek(buffer, 0, SEEK_END) == 0) {
        const zip_int64_t size = zip_source_tell(buffer);
        if (size > 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<qsizetype>(size));
            if (zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) != size)
                bytes.clear();
        }
    }
    zip_source_close(buffer);
    return bytes;
}

} // namespace

QByteArray emptyArchiveBytes() {
    QByteArray bytes(22, '\0');
    // These four bytes are the record's signature; the eighteen zeros after them mean no entries,
    // no directory and no comment.
    bytes[0] = 'P';
    bytes[1] = 'K';
    bytes[2] = 5;
    bytes[3] = 6;
    return bytes;
}

// Seconds are left out, so calls at 14:07:05 and 14:07:50 give the same name.
QString diagnosisArchiveName(const QDateTime &localTime) {
    return localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral(".zip");
}

QByteArray packArchive(const QString &archivePath, const QStringList &files) {
    QList<QFileInfo> present;
    for (const QString &path : files) {
        QFileInfo info(path);
        if (info.isFile())
            present << info;
    }
    if (present.isEmpty()) {
        const QByteArray bytes = emptyArchiveBytes();
        writeBytes(archivePath, bytes);
        return bytes;
    }
    // Packed in memory and written as one private file: the logs are the user's own, and a
    // half-written archive never lies in the folder.
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &openError);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &openError) : nullptr;
    if (!archive) {
        const QString text = zipErrorText(&openError);
        zip_error_fini(&openError);
        if (buffer)
            zip_source_free(buffer);
        throw ArchiveError(("cannot create " + archivePath + ": " + text).toStdString());
    }
    zip_error_fini(&openError);
    // The buffer outlives the archive, which writes into it on close.
    zip_source_keep(buffer);
    // Takes the error text before zip_discard destroys the archive that holds it, then releases
    // the extra reference kept above. It always throws, so nothing after a call to it runs.
    auto fail = [archive, buffer](const QString &what) {
        const QString text = what + QStringLiteral(": ") + zipErrorText(zip_get_error(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        throw ArchiveError(text.toStdString());
    };
    for (const QFileInfo &info : present) {
        const QByteArray source = QFile::encodeName(info.absoluteFilePath());
        // A 10 MiB log gives a length of 8 MiB starting at 2 MiB; a 1 MiB log is taken whole from
        // offset 0.
        const qint64 length = std::min(info.size(), archivedLogTailBytes);
        zip_source_t *data = zip_source_file(
            archive, source.constData(), static_cast<zip_uint64_t>(info.size() - length), length);
        if (!data)
            fail(QStringLiteral("cannot read ") + info.absoluteFilePath());
        const QByteArray name = info.fileName().toUtf8();
        // With the overwrite flag, the later of two files with the same base name replaces the
        // earlier entry.
        const zip_int64_t index =
            zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source only once the add has succeeded, so only this branch
            // frees it by hand.
            zip_source_free(data);
            fail(QStringLiteral("cannot add ") + info.fileName());
        }
        const auto index64 = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, index64, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(archive, index64,
                               static_cast<time_t>(info.lastModified().toSecsSinceEpoch()), 0) != 0)
            fail(QStringLiteral("cannot set up ") + info.fileName());
    }
    // libzip reads and compresses the logs here, not when they are added, so a read error may
    // first show now. A failed close leaves the archive open, so fail can still discard it.
    if (zip_close(archive) != 0)
        fail(QStringLiteral("cannot pack ") + archivePath);
    const QByteArray bytes = bufferBytes(buffer);
    zip_source_free(buffer);
    // At least one entry was added, so an empty result can only mean that reading the buffer back
    // failed.
    if (bytes.isEmpty())
        throw ArchiveError(
            ("cannot pack " + archivePath + ": the archive came out empty").toStdString());
    writeBytes(archivePath, bytes);
    return bytes;
}

QCoro::Task<QByteArray> packArchiveOffLoop(QString archivePath, QStringList files) {
    // Named, not a temporary of the awaited expression: the compiler would destroy that one twice.
    auto pack = [archivePath, files] { return packArchive(archivePath, files); };
    QByteArray bytes = co_await runOnWorker(std::move(pack));
    co_return bytes;
}

QCoro::Task<QStringList> diagnosisLogFiles() {
    QStringList files;
    files << co_await appLogPath();
    files << co_await environmentalLogPath();
    files << co_await operationLogPath();
    co_return files;
}

QCoro::Task<PackedLogs> packDiagnosisLogs(QDateTime localTime) {
    const QStringList files = co_await diagnosisLogFiles();
    const QString directory = co_await getDataDirectory();
    PackedLogs packed;
    packed.name = diagnosisArchiveName(localTime);
    packed.bytes =
        co_await packArchiveOffLoop(directory + QStringLiteral("/") + packed.name, files);
    co_return packed;
}

} // namespace app::diagnostics
