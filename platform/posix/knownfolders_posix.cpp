#include "platform/knownfolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace platform {

namespace {

QString xdg(const char *variable, const QString &homeRelative) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty())
        return value;
    return QDir::home().filePath(homeRelative);
}

QString runtimeBase() {
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty())
        return value;
    return QDir::temp().filePath(QStringLiteral("plimox-runtime-%1").arg(getuid()));
}

QString ensure(const QString &path) {
    QDir().mkpath(path);
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir::cleanPath(path);
}

} // namespace

QString knownFolderPath(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::PublicDocuments:
        return ensure(xdg("XDG_DATA_HOME", QStringLiteral(".local/share")));
    case KnownFolder::LocalAppDataCache:
        return ensure(xdg("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/PlimoX"));
    case KnownFolder::UserRegistry:
        return ensure(xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) +
                      QStringLiteral("/PlimoX"));
    case KnownFolder::ServiceManagerState:
        return ensure(xdg("XDG_STATE_HOME", QStringLiteral(".local/state")) +
                      QStringLiteral("/PlimoX/services"));
    case KnownFolder::ServiceControl:
        return ensure(runtimeBase() + QStringLiteral("/PlimoX/services"));
    case KnownFolder::RuntimeDirectory:
        return ensure(runtimeBase() + QStringLiteral("/PlimoX"));
    }
    return {};
}

} // namespace platform
