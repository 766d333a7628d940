/*
 * Prepares the environment and private folders a tested program runs in, and ends its processes
 * afterwards. programEnvironment() overlays this process's own environment; endProgramAndService()
 * needs the same home, since it finds the detached service through a record below it.
 */
#include "tests/e2e/programhome.h"

#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>

namespace e2e {

void keepDescriptorsFromChildren() {
    // QDir::System is needed because the entries of sockets and pipes are links to no existing
    // file, which the listing would otherwise leave out.
    const QStringList open = QDir(QStringLiteral("/proc/self/fd"))
                                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : open) {
        bool isNumber = false;
        const int descriptor = name.toInt(&isNumber);
        if (isNumber && descriptor > 2)
            ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    }
}

void usePrivateXdgFolders(QProcessEnvironment &environment, const QString &home) {
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const QString path = QDir(home).filePath(QLatin1String(name));
        QDir().mkpath(path);
        // Set after the folder is made, because mkpath() leaves the mode to the umask.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        environment.insert(QLatin1String(name), path);
    }
}

QProcessEnvironment programEnvironment(const QString &home, const XDisplay &display,
                                       const TrayHost &tray) {
    // Marks only what is open at this moment; a descriptor opened later needs its own
    // close-on-exec flag.
    keepDescriptorsFromChildren();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("PLIMOX_SETTINGS"));
    environment.insert(QStringLiteral("PLIMOX_QUENDRAL_TRANSCRIPT"),
                       QDir(home).filePath(QStringLiteral("quendral-transcript.log")));
    usePrivateXdgFolders(environment, home);
    return environment;
}

void endProgramAndService(QProcess &program, const QString &home) {
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    // The folder is literally called XDG_STATE_HOME, as usePrivateXdgFolders() names each folder
    // after its variable.
    QFile record(
        QDir(home).filePath(QStringLiteral("XDG_STATE_HOME/PlimoX/services/PlimoXQuendral.json")));
    if (!record.open(QIODevice::ReadOnly))
        return;
    // A broken record or one without a pid gives 0. The check below matters, since kill takes 0
    // and negative numbers as process groups.
    const qint64 pid = QJsonDocument::fromJson(record.readAll()).object().value("pid").toInteger();
    if (pid > 0)
        QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});
}

} // namespace e2e
