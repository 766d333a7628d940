/*
 * Joins the data folder's paths as plain text without touching the disk, so a relative folder
 * gives relative paths until resolve() puts them under the program's folder.
 */
#include "engine/engineproject.h"

#include <QCoreApplication>
#include <QDir>

namespace engine {

EngineProject EngineProject::forDataFolder(const QString &folder) {
    EngineProject project;
    project.assetsPath = folder + QLatin1Char('/') + QLatin1String(kAssetsFolderName);
    project.icuDataPath = folder + QStringLiteral("/icudtl.dat");
    project.applicationLibraryPath = folder + QStringLiteral("/app.so");
    return project;
}

QString EngineProject::resolve(const QString &path) {
    if (QDir::isAbsolutePath(path))
        return path;
    // The working directory plays no part: with the program in /opt/p, "data/app.so" becomes
    // "/opt/p/data/app.so".
    return QDir(QCoreApplication::applicationDirPath()).filePath(path);
}

} // namespace engine
