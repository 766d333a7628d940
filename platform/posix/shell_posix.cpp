#include "platform/shell.h"

#include "platform/commandline.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

namespace {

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
        QStringList arguments = splitWindowsCommandLine(parameters);
        QString program = file;
        if (verb == QLatin1String("runas")) {
            // pkexec clears the environment; the relaunched program needs the display.
            QStringList prefix{QStringLiteral("env")};
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"}) {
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
