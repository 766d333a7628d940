#include "platform/shell.h"

#include "platform/commandline.h"
#include "platform/settingsfile.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcShell, "plimox.platform.shell")

bool networkCommandsAllowed() {
    try {
        return SettingsFile::instance().string("networkCommands") == QLatin1String("system");
    } catch (const SettingsError &) {
        return false;
    }
}

// Releasing and renewing the addresses cuts this machine's own network, so the commands run only
// where the deployment asks for it; the request is always logged.
bool runNetworkCommand(const QString &parameters) {
    const QString argument = parameters.trimmed().toLower();
    if (!networkCommandsAllowed()) {
        qCInfo(lcShell).noquote() << "network command not run: ipconfig" << parameters;
        return true;
    }
    qCInfo(lcShell).noquote() << "network command: ipconfig" << parameters;
    if (argument == QLatin1String("/release"))
        return QProcess::startDetached(QStringLiteral("nmcli"),
                                       {QStringLiteral("networking"), QStringLiteral("off")});
    if (argument == QLatin1String("/renew"))
        return QProcess::startDetached(QStringLiteral("nmcli"),
                                       {QStringLiteral("networking"), QStringLiteral("on")});
    return false;
}

bool isNetworkCommand(const QString &file) {
    const QString name = QFileInfo(file).fileName().toLower();
    return name == QLatin1String("ipconfig") || name == QLatin1String("ipconfig.exe");
}

class PosixShell final : public Shell {
public:
    QString moduleFileName(int maxChars) override {
        QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (maxChars > 0 && path.size() > maxChars - 1)
            path.truncate(maxChars - 1);
        return path;
    }

    bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                      const QString &directory, int) override {
        if (verb.isEmpty() && isNetworkCommand(file))
            return runNetworkCommand(parameters);
        QStringList arguments = splitWindowsCommandLine(parameters);
        QString program = file;
        if (verb == QLatin1String("runas")) {
            // pkexec clears the environment; the relaunched program needs the display.
            QStringList prefix{QStringLiteral("env")};
            for (const char *name :
                 {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
                const QString value = qEnvironmentVariable(name);
                if (!value.isEmpty())
                    prefix << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
            }
            arguments = prefix + QStringList{file} + arguments;
            program = QStringLiteral("pkexec");
        } else if (verb == QLatin1String("open")) {
            arguments = QStringList{file} + arguments;
            program = QStringLiteral("xdg-open");
        }
        return QProcess::startDetached(program, arguments, directory);
    }
};

} // namespace

std::unique_ptr<Shell> createShell() {
    return std::make_unique<PosixShell>();
}

} // namespace platform
