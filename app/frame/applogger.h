#pragma once

#include "app/frame/aeshelpers.h"
#include "app/frame/clock.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>

class QFile;

namespace app {

enum class LogLevel { verbose, debug, info, warning, error, wtf };

// Writes the finished lines of the app log to operation.log. Each line opens the file anew, so no
// handle stays open between lines; a file grown past the limit is emptied before the next line.
class LogFileSink {
public:
    static constexpr qint64 defaultSizeLimit = 30'720'000;

    // `reportFailure` hears why a line could not be written; the caller of the log never does.
    LogFileSink(QString path, qint64 sizeLimit, std::function<void(const QString &)> reportFailure);

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] qint64 sizeLimit() const { return m_sizeLimit; }

    void writeLogToFile(const QString &line);
    // One line in pieces of UTF-8, written one after the other: a line of megabytes is not copied
    // into one buffer first.
    void writeLogToFile(std::initializer_list<QByteArrayView> utf8Pieces);
    // Empties the file; the next line starts it afresh.
    void clearLogFile();

private:
    QString m_path;
    qint64 m_sizeLimit;
    std::function<void(const QString &)> m_reportFailure;
};

// A line of writeInfoLog made ready off the loop, where encrypting a message of megabytes (the
// response block of a long reply) would hold it: the text the file gets, as UTF-8.
struct PreparedLogLine {
    QString message;
    QByteArray fileText;
    // Why a flagged message could not be encrypted; such a line is not written.
    QString failure;
};

// What writeInfoLog(message, encrypt) writes after the time and level, with the build flag and the
// configured key taken on the loop. Touches nothing but its arguments.
[[nodiscard]] PreparedLogLine prepareInfoLog(QString message, bool encrypt, bool releaseBuild,
                                             const CipherKey &key);

// The one application log. Lines written before a sink is attached reach the debug console of a
// debug build only.
class AppLogger {
public:
    static constexpr std::array<const char *, 6> levelLabels = {"VERBOSE", "DEBUG", "INFO",
                                                                "WARNING", "ERROR", "WTF"};

    // `isReleaseBuild` is asked on every line: it decides the encryption of flagged lines and the
    // debug console.
    explicit AppLogger(std::function<bool()> isReleaseBuild, WallClock clock = systemNow);
    ~AppLogger();

    // The process's logger, whose build flag is AppContext's.
    static AppLogger &instance();

    void writeInfoLog(const QString &message, bool encrypt = false);
    // A line prepareInfoLog made, stamped with the time of now.
    void writePreparedInfoLog(const PreparedLogLine &line);
    void printDebugLog(const QString &text) const;
    [[nodiscard]] bool isReleaseBuild() const { return m_isReleaseBuild(); }

    [[nodiscard]] LogFileSink *sink() const { return m_sink.get(); }
    // Keeps the first sink attached; later ones are dropped.
    void attachSink(std::unique_ptr<LogFileSink> sink);

private:
    std::function<bool()> m_isReleaseBuild;
    WallClock m_clock;
    std::unique_ptr<LogFileSink> m_sink;
};

// On the process's logger.
void writeInfoLog(const QString &message, bool encrypt = false);
void printDebugLog(const QString &text);

// Attaches operation.log in the data directory, with the 30,720,000-byte limit, unless a sink is
// attached already.
QCoro::Task<> configureLogSink(AppLogger &logger);

// The lines of the log file without their terminators ("\n", "\r\n" or "\r"); an empty list
// without a sink. A missing file is created. A file that is not UTF-8, or cannot be read, throws
// FileError.
[[nodiscard]] QStringList readLogLines(const AppLogger &logger);

// The UTC time of a log line: "2024-05-01T08:09:10.123Z", with three more digits for the
// microseconds when they are not zero.
[[nodiscard]] QString formatLogTime(std::chrono::system_clock::time_point time);

// A file object for `path`; with `create` the file and its missing folders are made when the file
// does not exist. Throws FileError when they cannot be made.
[[nodiscard]] std::unique_ptr<QFile> openFileCreating(const QString &path, bool create = false);

} // namespace app
