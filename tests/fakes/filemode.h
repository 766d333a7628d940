#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace fakes {

// The permission bits of a file or folder, as 0600 or 0700; -1 when it does not exist.
inline int unixMode(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

} // namespace fakes
