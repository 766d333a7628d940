#pragma once

#include "engine/engine_export.h"

#include <QString>
#include <QStringList>

namespace engine {

// What the host hands the engine: where the application library and its assets are (relative to
// the program's folder) and the arguments for the application's entry point.
struct PLIMO_ENGINE_EXPORT EngineProject {
    QString assetsPath;
    QString icuDataPath;
    QString applicationLibraryPath;
    // Empty: the library's default entry point "main".
    QString entryPointName;
    QStringList entryPointArguments;

    // The project of a data folder: "<folder>/engine_assets", "<folder>/icudtl.dat",
    // "<folder>/app.so".
    static EngineProject forDataFolder(const QString &folder);

    // Resolves a project path against the program's folder (absolute paths stay as they are).
    [[nodiscard]] static QString resolve(const QString &path);

    bool operator==(const EngineProject &) const = default;
};

// The folder name of the engine's assets inside the data folder.
inline constexpr const char *kAssetsFolderName = "engine_assets";

} // namespace engine
