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

// A log enters an archive with at most this many of its last bytes: the newest lines are the ones
// that tell, and the archive stays small enough to pack, hold and send.
inline constexpr qint64 archivedLogTailBytes = qint64(8) * 1024 * 1024;

// Packs the files that exist, in the given order, as deflated entries named by their base names
// with their modification times, into a zip archive at `archivePath` that the user alone can read
// (written in one step, like every file of the app), and answers the archive's bytes as written.
// Each entry holds the last archivedLogTailBytes of its file at most. Files that do not exist are
// left out; with none the archive has no entries. A file that grows while it is packed is taken
// up to the size it had when packing began. Throws ArchiveError. Touches nothing of the loop's, so
// it may run on a worker; it takes long enough that it must.
[[nodiscard]] QByteArray packArchive(const QString &archivePath, const QStringList &files);

// packArchive on a worker, the loop free meanwhile. Throws ArchiveError, and WorkerTimeout when no
// worker took it up within the bound of a request.
QCoro::Task<QByteArray> packArchiveOffLoop(QString archivePath, QStringList files);

// The three log files, in archive order: the core's log, the diagnosis summary, the app log.
QCoro::Task<QStringList> diagnosisLogFiles();

// Packs the three logs into <data directory>/<name of now>.zip and answers its name and bytes.
struct PackedLogs {
    QString name;
    QByteArray bytes;
};
QCoro::Task<PackedLogs> packDiagnosisLogs(QDateTime localTime);

} // namespace app::diagnostics
