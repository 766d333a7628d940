/*
 * Carries out Windows-style shell requests (verb, file, parameters) on a POSIX desktop. A request
 * with an empty verb for ipconfig becomes an nmcli call, if the settings allow it; any other is
 * turned into a program and argument list by commandFor. Plain requests start detached, while
 * those with a callback go through runWatched, which needs the calling thread's event loop to
 * report the end.
 */
#include "platform/shell.h"

#include "platform/commandline.h"
#include "platform/settingsfile.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcShell, "plimox.platform.shell")

bool networkCommandsAllowed() {
    try {
        // One exact value switches the commands on; any other value, or a setting that can't be
        // read, leaves them off.
        return SettingsFile::instance().string("networkCommands") == QLatin1String("system");
    } catch (const SettingsError &) {
        return false;
    }
}

// A program whose end is awaited is given up on (and killed) after this long.
constexpr int watchedProgramLimitMs = 60000;

using Finished = std::function<void()>;

// Runs the program and calls `finished` once, when it has ended, failed to start or was killed
// for running too long.
bool runWatched(const QString &program, const QStringList &arguments, const QString &directory,
                Finished finished) {
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(directory);
    // Nobody reads the output, so it goes to the null device instead of piling up in QProcess's
    // buffers.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The handler below is copied into two connections. The copies share this one callback, and
    // the exchange empties it before the call, so a second signal finds nothing left to run.
    auto pending = std::make_shared<Finished>(std::move(finished));
    const auto finish = [process, pending] {
        if (const Finished done = std::exchange(*pending, {}))
            done();
        // The process has no parent; it lives until its end has been reported and then deletes
        // itself.
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, finish);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [finish](QProcess::ProcessError error) {
                         // QProcess emits no finished() after a failed start, so this is the one
                         // error handled here. A crash or a kill emits finished() too and is left
                         // to that signal.
                         if (error == QProcess::FailedToStart)
                             finish();
                     });
    // With the process as context, the timer lapses once the process is deleted. The kill itself
    // leads to finished(), and so to the callback.
    QTimer::singleShot(watchedProgramLimitMs, process, [process] { process->kill(); });
    process->start();
    return true;
}

// Releasing and renewing the addresses cuts this machine's own network, so the commands run only
// where the deployment asks for it; the request is always logged. Without `finished` the command
// runs detached.
bool runNetworkCommand(const QString &parameters, Finished finished = {}) {
    const QString argument = parameters.trimmed().toLower();
    // Moves the callback out of the enclosing function, so it may be used once per call and not
    // together with notRun.
    const auto run = [&finished](const QStringList &arguments) {
        if (!finished)
            return QProcess::startDetached(QStringLiteral("nmcli"), arguments);
        return runWatched(QStringLiteral("nmcli"), arguments, QString(), std::move(finished));
    };
    // Here the callback runs before the function returns, so callers must be ready for it to fire
    // inside their own call.
    const auto notRun = [&finished](bool answer) {
        if (finished)
            finished();
        return answer;
    };
    // A command held back by the settings still answers true and reports its end, so the caller
    // goes on as after a real one.
    if (!networkCommandsAllowed()) {
        qCInfo(lcShell).noquote() << "network command not run: ipconfig" << parameters;
        return notRun(true);
    }
    qCInfo(lcShell).noquote() << "network command: ipconfig" << parameters;
    // The whole parameter text must match: " /Release " does after trimming and lowercasing,
    // "/renew eth0" matches neither branch and answers false.
    if (argument == QLatin1String("/release"))
        return run({QStringLiteral("networking"), QStringLiteral("off")});
    if (argument == QLatin1String("/renew"))
        return run({QStringLiteral("networking"), QStringLiteral("on")});
    return notRun(false);
}

bool isNetworkCommand(const QString &file) {
    // Directory and letter case don't count: "/tools/IPCONFIG.EXE" matches as well.
    const QString name = QFileInfo(file).fileName().toLower();
    return name == QLatin1String("ipconfig") || name == QLatin1String("ipconfig.exe");
}

class PosixShell final : public Shell {
public:
    QString moduleFileName(int maxChars) override {
        QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        // The limit counts a terminating null, as a Windows buffer size does: 260 leaves at most
        // 259 characters. Zero or less means no limit.
        if (maxChars > 0 && path.size() > maxChars - 1)
            path.truncate(maxChars - 1);
        return path;
    }

    bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                      const QString &directory, int) override {
        if (verb.isEmpty() && isNetworkCommand(file))
            return runNetworkCommand(parameters);
        const auto [program, arguments] = commandFor(verb, file, parameters);
        return QProcess::startDetached(program, arguments, directory);
    }

    bool shellExecuteThen(const QString &verb, const QString &file, const QString &parameters,
                          const QString &directory, int, Finished finished) override {
        if (verb.isEmpty() && isNetworkCommand(file))
            return runNetworkCommand(parameters, std::move(finished));
        const auto [program, arguments] = commandFor(verb, file, parameters);
        return runWatched(program, arguments, directory, std::move(finished));
    }

private:
    // Verbs other than "runas" and "open", the empty one included, run the file directly. For
    // "runas", file "app" with parameters "-a b" becomes: pkexec env DISPLAY=:0 app -a b.
    static std::pair<QString, QStringList> commandFor(const QString &verb, const QString &file,
                                                      const QString &parameters) {
        QStringList arguments = splitWindowsCommandLine(parameters);
        QString program = file;
        if (verb == QLatin1String("runas")) {
            // pkexec clears the environment; the relaunched program needs the display.
            QStringList prefix{QStringLiteral("env")};
            for (const char *name :
                 {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
                const QString value = qEnvironmentVariable(name);
                // An unset variable is left out, as passing it on empty would make it look set to
                // the program.
                if (!value.isEmpty())
                    prefix << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
            }
            arguments = prefix + QStringList{file} + arguments;
            program = QStringLiteral("pkexec");
        } else if (verb == QLatin1String("open")) {
            arguments = QStringList{file} + arguments;
            program = QStringLiteral("xdg-open");
        }
        return {program, arguments};
    }
};

} // namespace

std::unique_ptr<Shell> createShell() {
    return std::make_unique<PosixShell>();
}

} // namespace platform
