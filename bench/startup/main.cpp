// Start-up, memory and idle figures of the real program against the floor program, on a private
// X server with the backend stand-ins of this process and the service stand-in the program
// installs. Runs alternate between the floor and the program so that both see the same machine.
//
//   plimox-startup-bench [--runs N] [--settle-ms MS] [--idle-s S] [--wrap "COMMAND ARGS"]
//
// --wrap starts the program under a tool (strace, perf record) to see where its time and memory
// go; --smaps keeps the memory maps of the program and the floor.
//
// Prints one "figure" line per figure with its target; the exit code is 0 when it could measure.
#include "bench/figures.h"

#include "tests/e2e/programhome.h"
#include "tests/e2e/standins.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/walk.h"
#include "tests/e2e/xdisplay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int waitLimitMs = 60000;

qint64 wallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop (the stand-ins serve from it) until `done` holds or the limit passes.
// The loop sleeps only in the event dispatcher, so the stand-ins answer the program at once.
bool waitUntil(const std::function<bool()> &done, int limitMs = waitLimitMs) {
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limitMs)
            loop.quit();
    });
    if (done())
        return true;
    poll.start();
    loop.exec();
    return done();
}

void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// Resident memory in KiB, from the kernel's summary of the process's mappings.
std::optional<qint64> residentKiB(qint64 pid) {
    const QByteArray status = contents(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    static const QRegularExpression rss(QStringLiteral("^Rss:\\s+(\\d+) kB"),
                                        QRegularExpression::MultilineOption);
    const auto match = rss.match(QString::fromLatin1(status));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// CPU time of every thread of the process so far, in nanoseconds.
qint64 cpuTimeNs(qint64 pid) {
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray line = contents(tasks.filePath(task) + QStringLiteral("/schedstat"));
        total += line.split(' ').value(0).trimmed().toLongLong();
    }
    return total;
}

// The wall-clock time (microseconds) of the log entry " INFO <message>", if it was written.
std::optional<qint64> logEntryTimeUs(const QByteArray &log, const QByteArray &message) {
    const QByteArray wanted = " INFO " + message;
    for (const QByteArray &line : log.split('\n')) {
        if (!line.endsWith(wanted))
            continue;
        // 2024-05-01T08:09:10.123456Z
        const QByteArray stamp = line.left(line.size() - wanted.size());
        const qsizetype point = stamp.indexOf('.');
        const QByteArray whole = point > 0 ? stamp.left(point) : stamp.left(stamp.size() - 1);
        QDateTime time = QDateTime::fromString(QString::fromLatin1(whole),
                                               QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        if (!time.isValid())
            return std::nullopt;
        time.setTimeSpec(Qt::UTC);
        qint64 micros = 0;
        if (point > 0) {
            QByteArray digits = stamp.mid(point + 1);
            digits.chop(1);
            micros = (digits + QByteArray(6 - std::min<qsizetype>(6, digits.size()), '0'))
                         .left(6)
                         .toLongLong();
        }
        return time.toMSecsSinceEpoch() * 1000 + micros;
    }
    return std::nullopt;
}

struct Sample {
    double startMs = 0;
    qint64 residentKiB = 0;
};

class StartUpBench {
public:
    StartUpBench(QString bundle, QString floor, int settleMs, QStringList wrapper)
        : m_bundle(std::move(bundle)), m_floor(std::move(floor)), m_settleMs(settleMs),
          m_wrapper(std::move(wrapper)) {}

    ~StartUpBench() { stopService(); }

    QString prepare() {
        if (!m_home.isValid())
            return QStringLiteral("no temporary folder");
        if (const QString missing = e2e::missingTool(
                {QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"), QStringLiteral("openssl")});
            !missing.isEmpty())
            return QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(missing);
        const QJsonObject bundleSettings =
            QJsonDocument::fromJson(contents(m_bundle + QStringLiteral("/data/settings.json")))
                .object();
        if (bundleSettings.isEmpty())
            return QStringLiteral("no bundle at %1").arg(m_bundle);
        const QString failure = m_standIns.start(
            m_home.filePath(QStringLiteral("authority")), bundleSettings,
            contents(m_bundle + QStringLiteral("/data/engine_assets/assets/GeoIP2-Country.mmdb")));
        if (!failure.isEmpty())
            return failure;
        if (!m_display.start(QSize(1280, 1024)))
            return QStringLiteral("Xvfb does not start");
        if (!m_tray.start())
            return QStringLiteral("the tray's bus does not start");

        // The service the program installs runs detached: it inherits none of this process's
        // descriptors (the machine-wide lock among them).
        m_environment = e2e::programEnvironment(m_home.path(), m_display, m_tray);
        m_environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        m_environment.insert(
            QStringLiteral("PLIMOX_SETTINGS"),
            m_standIns.writeSettingsOverride(m_home.filePath(QStringLiteral("settings.json"))));
        return {};
    }

    // The program's data folders as a new user has them; the service stays installed, and what
    // other programs keep there (the font cache) stays as well.
    void emptyDataFolders() {
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            QDir(folder(name) + QStringLiteral("/PlimoX")).removeRecursively();
    }

    bool storeSession() { return m_standIns.storeDemoSession(m_home.path()); }

    std::optional<Sample> runFloor() {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        const qint64 started = wallClockUs();
        process.start(m_floor, QStringList{});
        std::optional<qint64> frame;
        const bool shown = waitUntil([&] {
            if (process.state() == QProcess::NotRunning)
                return true;
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("first frame "))
                    frame = line.mid(12).toLongLong();
            }
            return frame.has_value();
        });
        std::optional<Sample> sample;
        if (shown && frame) {
            pause(m_settleMs);
            if (const auto rss = residentKiB(process.processId()))
                sample = Sample{double(*frame - started) / 1000.0, *rss};
            keepMemoryMap(process.processId(), QStringLiteral(".floor"));
        }
        end(process);
        return sample;
    }

    // One start of the program up to its home page; `idle` also measures it hidden for that long.
    std::optional<Sample> runProgram(int idleS = 0, double *idlePercent = nullptr) {
        const QString log = folder("XDG_DATA_HOME") + QStringLiteral("/PlimoX/Core/operation.log");
        QFile::remove(log);
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        const qint64 started = wallClockUs();
        const QString program = m_bundle + QStringLiteral("/PlimoX");
        if (m_wrapper.isEmpty())
            process.start(program, QStringList{});
        else
            process.start(m_wrapper.first(), m_wrapper.mid(1) << program);
        std::optional<qint64> home;
        waitUntil([&] {
            if (process.state() == QProcess::NotRunning)
                return true;
            home = logEntryTimeUs(contents(log), "open home page");
            return home.has_value();
        });
        std::optional<Sample> sample;
        if (home) {
            pause(m_settleMs);
            const qint64 pid = programPid(process);
            if (const auto rss = residentKiB(pid))
                sample = Sample{double(*home - started) / 1000.0, *rss};
            keepMemoryMap(pid, QString());
            if (sample && idleS > 0 && idlePercent) {
                // Closing the window hides it to the tray, as the user does.
                if (const auto window = m_display.mappedWindowTitled(QStringLiteral("PlimoX")))
                    m_display.sendDeleteWindow(window->id);
                waitUntil([&] { return !m_display.mappedWindowTitled(QStringLiteral("PlimoX")); },
                          10000);
                pause(2000);
                const qint64 before = cpuTimeNs(pid);
                QElapsedTimer clock;
                clock.start();
                pause(idleS * 1000);
                const qint64 used = cpuTimeNs(pid) - before;
                *idlePercent = 100.0 * double(used) / double(clock.nsecsElapsed());
            }
        } else {
            std::fprintf(stderr, "startup: the program showed no home page (exit %d)\n",
                         process.exitCode());
        }
        exitProgram(process);
        return sample;
    }

    // Where each start leaves the program's memory map (and the floor's, with ".floor"), when set.
    void setMemoryMapCopy(QString path) { m_smapsCopy = std::move(path); }

private:
    void keepMemoryMap(qint64 pid, const QString &suffix) const {
        if (m_smapsCopy.isEmpty())
            return;
        QFile copy(m_smapsCopy + suffix);
        if (copy.open(QIODevice::WriteOnly))
            copy.write(contents(QStringLiteral("/proc/%1/smaps").arg(pid)));
    }

    // The program's own process: under a tool, the one that shows the tray icon.
    qint64 programPid(const QProcess &process) const {
        if (m_wrapper.isEmpty())
            return process.processId();
        const auto items = m_tray.items();
        return items.isEmpty() ? process.processId() : m_tray.ownerPid(items.last());
    }

    QString folder(const char *name) const { return m_home.filePath(QLatin1String(name)); }

    // The tray menu's Exit, as the user ends the program; a hard stop when that does not work.
    void exitProgram(QProcess &process) {
        if (process.state() == QProcess::NotRunning)
            return;
        const qint64 pid = process.processId();
        waitUntil(
            [&] {
                // Under a tool the program is the tool's child.
                for (const auto &item : m_tray.items()) {
                    if ((m_tray.ownerPid(item) == pid || !m_wrapper.isEmpty()) &&
                        m_tray.clickMenuEntry(item, "Exit"))
                        return true;
                }
                return false;
            },
            10000);
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000))
            end(process);
    }

    static void end(QProcess &process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // The service the program installed runs detached; it goes with the benchmark.
    void stopService() {
        QProcess ended;
        e2e::endProgramAndService(ended, m_home.path());
    }

    QString m_bundle;
    QString m_floor;
    int m_settleMs;
    QStringList m_wrapper;
    QString m_smapsCopy;
    QTemporaryDir m_home;
    e2e::StandIns m_standIns;
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
    QProcessEnvironment m_environment;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each kind."), QStringLiteral("n"),
                                        QStringLiteral("5"));
    const QCommandLineOption settleOption(QStringLiteral("settle-ms"),
                                          QStringLiteral("Wait after the first frame."),
                                          QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption idleOption(QStringLiteral("idle-s"),
                                        QStringLiteral("Idle measurement while hidden."),
                                        QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption wrapOption(QStringLiteral("wrap"),
                                        QStringLiteral("A tool to start the program under."),
                                        QStringLiteral("command"));
    const QCommandLineOption smapsOption(QStringLiteral("smaps"),
                                         QStringLiteral("Keep the program's memory map here."),
                                         QStringLiteral("file"));
    parser.addOptions({runsOption, settleOption, idleOption, wrapOption, smapsOption});
    parser.process(application);
    const int runs = std::clamp(parser.value(runsOption).toInt(), 1, 50);
    const int settleMs = std::clamp(parser.value(settleOption).toInt(), 0, 60000);
    const int idleS = std::clamp(parser.value(idleOption).toInt(), 0, 600);

    StartUpBench bench(QStringLiteral(PLIMOX_BUNDLE), QStringLiteral(PLIMOX_FLOOR_PROGRAM),
                       settleMs,
                       parser.value(wrapOption).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    bench.setMemoryMapCopy(parser.value(smapsOption));
    if (const QString failure = bench.prepare(); !failure.isEmpty()) {
        std::fprintf(stderr, "startup: %s\n", qPrintable(failure));
        return 1;
    }

    // A first run installs the service and brings every file into the page cache.
    (void)bench.runFloor();
    if (!bench.runProgram()) {
        std::fprintf(stderr, "startup: the warm-up start failed\n");
        return 1;
    }

    std::vector<double> floorMs, firstMs, laterMs, floorKiB, laterKiB;
    double idlePercent = -1;
    for (int run = 0; run < runs; ++run) {
        if (const auto floor = bench.runFloor()) {
            floorMs.push_back(floor->startMs);
            floorKiB.push_back(double(floor->residentKiB));
        }
        bench.emptyDataFolders();
        if (const auto first = bench.runProgram())
            firstMs.push_back(first->startMs);
        // A later start: what the first one left, with the user signed in.
        bench.storeSession();
        const bool last = run == runs - 1;
        if (const auto later = bench.runProgram(last ? idleS : 0, last ? &idlePercent : nullptr)) {
            laterMs.push_back(later->startMs);
            laterKiB.push_back(double(later->residentKiB));
        }
        std::fprintf(stderr, "startup: run %d of %d done\n", run + 1, runs);
    }
    if (floorMs.empty() || firstMs.empty() || laterMs.empty()) {
        std::fprintf(stderr, "startup: too few successful runs\n");
        return 1;
    }

    const double floorStart = median(floorMs);
    bench::printValue("floor start-up to first frame", median(floorMs), "ms");
    bench::printValue("first start to home page", median(firstMs), "ms");
    bench::printValue("later start to home page", median(laterMs), "ms");
    bench::printRatio("first start / floor", median(firstMs) / floorStart, 1.5);
    bench::printRatio("later start / floor", median(laterMs) / floorStart, 1.5);
    bench::printValue("floor resident memory", median(floorKiB) / 1024.0, "MiB");
    bench::printValue("program resident memory", median(laterKiB) / 1024.0, "MiB");
    bench::printRatio("resident memory / floor", median(laterKiB) / median(floorKiB), 1.3);
    if (idlePercent >= 0)
        bench::printAtMost("idle CPU while hidden", idlePercent, 0.1, "% of one core");
    return 0;
}
