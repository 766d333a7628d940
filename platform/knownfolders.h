#pragma once

#include <QString>

namespace platform {

// The Windows known folders the product uses, and where this machine keeps their counterparts.
enum class KnownFolder {
    PublicDocuments,     // the product's data lives in <Public Documents>/PlimoX
    LocalAppDataCache,   // the application cache folder (analytics event files)
    UserRegistry,        // file that holds the current user's registry values
    ServiceManagerState, // one JSON file per installed service
    ServiceControl,      // control sockets of running services
    RuntimeDirectory,    // per-user sockets such as the single-instance beacon
};

// Answers the folder's path without a trailing separator, creating it when missing. The
// product's own folders in it are made private (0700); a folder of the user's that already exists
// (the data home of PublicDocuments, the base of the others) keeps its mode.
QString knownFolderPath(KnownFolder folder);

// Creates the missing folders of `path` one by one, each private to the user (0700) from its
// start; answers false when one cannot be made.
bool createPrivateFolders(const QString &path);

} // namespace platform
