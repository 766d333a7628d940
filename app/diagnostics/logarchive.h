#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace app::diagnostics {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The end-of-central-directory record alone: the archive with no entries. libzip removes such an
// archive on close instead of writing it.
[[nodiscard]] QByteArray emptyArchiveBytes();

// "yyyyMMdd-HHmm.zip" of the local time.
[[nodiscard]] QString diagnosisArchiveName(const QDateTime &localTime);

// Packs the files that exist, in the given order, as deflated entries named by their base names
// with their modification times, into a zip archive at `archivePath` that the user alone can read
// (written in one step, like every file of the app), and answers the archive's bytes as written.
// Files that do not exist are left out; with none the archive has no entries. A file that grows
// while it is packed is taken up to the size it had when packing began. Throws ArchiveError.
[[nodiscard]] QByteArray packArchive(const QString &archivePath, const QStringList &files);

// The three log files, in archive order: the core's log, the diagnosis summary, the app log.
QCoro::Task<QStringList> diagnosisLogFiles();

// Packs the three logs into <data directory>/<name of now>.zip and answers its name and bytes.
struct PackedLogs {
    QString name;
    QByteArray bytes;
};
QCoro::Task<PackedLogs> packDiagnosisLogs(QDateTime localTime);

} // namespace app::diagnostics
