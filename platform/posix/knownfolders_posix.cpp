/*
 * Maps each known folder to a path under the XDG base directories and creates it on the way.
 * knownFolderPath() picks a base from the environment or a default, and ensure() adds the
 * product's own folders below it. Asking for a path therefore touches the disk.
 */
#include "platform/knownfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace platform {

namespace {

QString xdg(const char *variable, const QString &homeRelative) {
    // A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty())
        return value;
    return QDir::home().filePath(homeRelative);
}

QString runtimeBase() {
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty())
        return value;
    // The user id in the name gives each user a separate fallback folder.
    return QDir::temp().filePath(QStringLiteral("plimox-runtime-%1").arg(getuid()));
}

constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Makes `base` + `own` exist. The base is the user's (their ~/.local/share, say): its mode is
// left alone unless this call creates it. The product's own folders below it are private.
QString ensure(const QString &base, const QString &own = {}) {
    const QString cleanBase = QDir::cleanPath(base);
    createPrivateFolders(cleanBase);
    QString path = cleanBase;
    // Each part is made and restricted in turn, so "a/b" yields two private folders. The mode is
    // set again on folders that already exist, which undoes a later widening.
    for (const QString &part : own.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        QDir().mkdir(path);
        QFile::setPermissions(path, privateFolder);
    }
    return path;
}

} // namespace

bool createPrivateFolders(const QString &path) {
    QStringList missing;
    // Climbs to the nearest existing folder and collects the missing ones, parents first. If only
    // /home/u exists, /home/u/.local/share gives /home/u/.local, then /home/u/.local/share.
    for (QString folder = QDir::cleanPath(path); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        // A path that is its own parent ends the climb, which would otherwise not stop.
        if (QFileInfo(folder).path() == folder)
            break;
    }
    for (const QString &folder : std::as_const(missing)) {
        // mkdir() also fails when another process made the folder in the meantime; that still
        // counts as success.
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return false;
        QFile::setPermissions(folder, privateFolder);
    }
    return true;
}

QString knownFolderPath(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::PublicDocuments:
        return ensure(xdg("XDG_DATA_HOME", QStringLiteral(".local/share")));
    case KnownFolder::LocalAppDataCache:
        return ensure(xdg("XDG_CACHE_HOME", QStringLiteral(".cache")), QStringLiteral("PlimoX"));
    case KnownFolder::UserRegistry:
        return ensure(xdg("XDG_CONFIG_HOME", QStringLiteral(".config")), QStringLiteral("PlimoX"));
    case KnownFolder::ServiceManagerState:
        return ensure(xdg("XDG_STATE_HOME", QStringLiteral(".local/state")),
                      QStringLiteral("PlimoX/services"));
    case KnownFolder::ServiceControl:
        return ensure(runtimeBase(), QStringLiteral("PlimoX/services"));
    case KnownFolder::RuntimeDirectory:
        return ensure(runtimeBase(), QStringLiteral("PlimoX"));
    }
    return {};
}

} // namespace platform
