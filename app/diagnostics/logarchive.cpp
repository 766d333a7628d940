#include "app/diagnostics/logarchive.h"

#include "app/frame/appfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

namespace app::diagnostics {

namespace {

QString zipErrorText(zip_error_t *error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ArchiveError(("cannot write " + path + ": " + file.errorString()).toStdString());
}

} // namespace

QByteArray emptyArchiveBytes() {
    QByteArray bytes(22, '\0');
    bytes[0] = 'P';
    bytes[1] = 'K';
    bytes[2] = 5;
    bytes[3] = 6;
    return bytes;
}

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
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    int errorCode = 0;
    const QByteArray nativePath = QFile::encodeName(archivePath);
    zip_t *archive = zip_open(nativePath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(("cannot create " + archivePath + ": " + text).toStdString());
    }
    auto fail = [archive](const QString &what) {
        const QString text = what + QStringLiteral(": ") + zipErrorText(zip_get_error(archive));
        zip_discard(archive);
        throw ArchiveError(text.toStdString());
    };
    for (const QFileInfo &info : present) {
        const QByteArray source = QFile::encodeName(info.absoluteFilePath());
        zip_source_t *data =
            zip_source_file(archive, source.constData(), 0, static_cast<zip_int64_t>(info.size()));
        if (!data)
            fail(QStringLiteral("cannot read ") + info.absoluteFilePath());
        const QByteArray name = info.fileName().toUtf8();
        const zip_int64_t index =
            zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            fail(QStringLiteral("cannot add ") + info.fileName());
        }
        const auto index64 = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, index64, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(archive, index64,
                               static_cast<time_t>(info.lastModified().toSecsSinceEpoch()), 0) != 0)
            fail(QStringLiteral("cannot set up ") + info.fileName());
    }
    if (zip_close(archive) != 0)
        fail(QStringLiteral("cannot write ") + archivePath);
    QFile written(archivePath);
    if (!written.open(QIODevice::ReadOnly))
        throw ArchiveError(
            ("cannot read " + archivePath + ": " + written.errorString()).toStdString());
    return written.readAll();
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
    packed.bytes = packArchive(directory + QStringLiteral("/") + packed.name, files);
    co_return packed;
}

} // namespace app::diagnostics
