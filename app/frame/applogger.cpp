/*
 * Turns messages into time-stamped lines, encrypts flagged ones, appends them to a size-limited
 * file and reads that file back. A message passes through prepareInfoLog, which uses no shared
 * state, and then writePreparedInfoLog, which adds time and level and hands the pieces to the
 * sink. Until configureLogSink attaches a sink, nothing reaches the file.
 */
#include "app/frame/applogger.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"

#include "platform/platformlog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace app {

namespace {

constexpr QFileDevice::Permissions privateFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QString formatLogTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the remainder within 0 to 999999 microseconds even
    // for times before 1970.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto micros = duration_cast<microseconds>(time - seconds).count();
    const QDateTime utc =
        QDateTime::fromSecsSinceEpoch(seconds.time_since_epoch().count(), Qt::UTC);
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Milliseconds and microseconds are padded separately: 123456 gives ".123" and then "456",
    // while 5000 gives ".005" and no further digits.
    text += u'.' + QStringLiteral("%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    text += u'Z';
    return text;
}

PreparedLogLine prepareInfoLog(QString message, bool encrypt, bool releaseBuild,
                               const CipherKey &key) {
    PreparedLogLine line;
    // Both conditions are needed: a debug build writes flagged messages to its file as plain text.
    if (encrypt && releaseBuild) {
        try {
            line.fileText = (QStringLiteral("##Begin##") + encryptText(message, key) +
                             QStringLiteral("##End##"))
                                .toUtf8();
        } catch (const CipherError &error) {
            // fileText stays empty here; the failure text is what makes writePreparedInfoLog drop
            // the line.
            line.failure = QString::fromUtf8(error.what());
        }
    } else {
        line.fileText = message.toUtf8();
    }
    // Moved last, because both branches above still read the message.
    line.message = std::move(message);
    return line;
}

std::unique_ptr<QFile> openFileCreating(const QString &path, bool create) {
    auto file = std::make_unique<QFile>(path);
    // The returned object is not open on any path, so the caller picks the mode.
    if (!create || file->exists())
        return file;
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        throw FileError(("cannot create folder " + folder).toStdString());
    // Append keeps the content if something else created the file after the exists() check;
    // WriteOnly alone would truncate it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw FileError(("cannot create " + path + ": " + file->errorString()).toStdString());
    file->setPermissions(privateFilePermissions);
    file->close();
    return file;
}

LogFileSink::LogFileSink(QString path, qint64 sizeLimit,
                         std::function<void(const QString &)> reportFailure)
    : m_path(std::move(path)), m_sizeLimit(sizeLimit), m_reportFailure(std::move(reportFailure)) {}

void LogFileSink::clearLogFile() {
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) && m_reportFailure)
        m_reportFailure(QStringLiteral("cannot empty ") + m_path + QStringLiteral(": ") +
                        file.errorString());
}

void LogFileSink::writeLogToFile(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    writeLogToFile({bytes});
}

// The size is checked once, before the first piece, so a restart never splits a line and the file
// can exceed the limit by the last line written.
void LogFileSink::writeLogToFile(std::initializer_list<QByteArrayView> utf8Pieces) {
    static const QString failure = QStringLiteral("写日志失败，原因：");
    QFile file(m_path);
    // Creating the file here gives it its folders and owner-only permissions; the open below would
    // create it with default permissions.
    if (!file.exists()) {
        try {
            (void)openFileCreating(m_path, true);
        } catch (const FileError &error) {
            m_reportFailure(failure + QString::fromUtf8(error.what()));
            return;
        }
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_reportFailure(failure + file.errorString());
        return;
    }
    // A file of exactly the limit is kept; it restarts with the line that passes it.
    if (file.size() > m_sizeLimit && !file.resize(0))
        m_reportFailure(failure + file.errorString());
    for (const QByteArrayView piece : utf8Pieces) {
        // A short write ends the line, so no later piece follows a gap; the pieces already written
        // stay in the file.
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            m_reportFailure(failure + file.errorString());
            return;
        }
    }
}

AppLogger::AppLogger(std::function<bool()> isReleaseBuild, WallClock clock)
    : m_isReleaseBuild(std::move(isReleaseBuild)), m_clock(std::move(clock)) {}

AppLogger::~AppLogger() = default;

AppLogger &AppLogger::instance() {
    static AppLogger logger([] { return AppContext::instance().isReleaseBuild(); });
    // The platform layer's lines (a stored file of its own kept aside) belong in the one log too.
    static const bool platformLinesHere = [] {
        // A static's initializer runs once, so the writer is installed by the first instance()
        // call. The lambda needs no capture because logger is static too.
        platform::setLogWriter([](const QString &line) { logger.writeInfoLog(line); });
        return true;
    }();
    (void)platformLinesHere;
    return logger;
}

void AppLogger::writeInfoLog(const QString &message, bool encrypt) {
    // Read once, so the choice of key and the decision to encrypt cannot disagree.
    const bool releaseBuild = m_isReleaseBuild();
    const bool encrypted = encrypt && releaseBuild;
    // The configured key is fetched only when it will be used; otherwise prepareInfoLog gets an
    // empty key that it never reads.
    writePreparedInfoLog(prepareInfoLog(message, encrypt, releaseBuild,
                                        encrypted ? configuredCipherKey() : CipherKey()));
}

void AppLogger::writePreparedInfoLog(const PreparedLogLine &line) {
    const QString time = formatLogTime(m_clock());
    // The console's copy of the line is made only where there is a console.
    if (!m_isReleaseBuild())
        printDebugLog(time + QStringLiteral(" log--") + line.message);
    if (!line.failure.isEmpty()) {
        // A flagged line is never written in the clear.
        printDebugLog(QStringLiteral("写日志失败，原因：") + line.failure);
        return;
    }
    if (!m_sink)
        return;
    const auto label = QLatin1String(levelLabels[static_cast<std::size_t>(LogLevel::info)]);
    // With the text and newline the file gets, for example, "2024-05-01T08:09:10.123Z INFO
    // started".
    const QByteArray head = (time + u' ' + label + u' ').toUtf8();
    m_sink->writeLogToFile({head, line.fileText, "\n"});
}

void AppLogger::printDebugLog(const QString &text) const {
    if (!m_isReleaseBuild())
        qDebug().noquote() << text;
}

void AppLogger::attachSink(std::unique_ptr<LogFileSink> sink) {
    if (!m_sink)
        m_sink = std::move(sink);
}

void writeInfoLog(const QString &message, bool encrypt) {
    AppLogger::instance().writeInfoLog(message, encrypt);
}

void printDebugLog(const QString &text) {
    AppLogger::instance().printDebugLog(text);
}

QCoro::Task<> configureLogSink(AppLogger &logger) {
    if (logger.sink())
        co_return;
    const QString path = co_await operationLogPath();
    // The callback holds a plain pointer, which stays valid because the logger owns the sink that
    // owns the callback. It reports to the debug console, since writing to the log would lead back
    // into the failing sink.
    AppLogger *target = &logger;
    // Another call may have attached its sink while the path was awaited; attachSink then discards
    // this one.
    logger.attachSink(std::make_unique<LogFileSink>(
        path, LogFileSink::defaultSizeLimit,
        [target](const QString &failure) { target->printDebugLog(failure); }));
}

QStringList readLogLines(const AppLogger &logger) {
    if (!logger.sink())
        return {};
    const QString &path = logger.sink()->path();
    (void)openFileCreating(path, true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(("cannot read " + path + ": " + file.errorString()).toStdString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        throw FileError(("cannot read " + path + ": the file is not UTF-8 text").toStdString());
    if (text.isEmpty())
        return {};
    // "\r\n" must come first, or each such pair would count as two breaks. "a\r\nb\n" splits into
    // "a", "b" and "", and the empty last part is removed below.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // The terminator of the last line ends it; it does not open another.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace app
