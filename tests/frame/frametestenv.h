#pragma once

#include "app/frame/appcontext.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/awaittask.h"
#include "tests/fakes/filemode.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace frametest {

// Points every XDG folder at a fresh temporary folder, so nothing reaches the real home.
class XdgSandbox {
public:
    XdgSandbox() {
        QVERIFY2(m_dir.isValid(), "no temporary folder");
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = m_dir.filePath(QString::fromLatin1(variable).toLower());
            QDir().mkpath(path);
            qputenv(variable, QFile::encodeName(path));
        }
    }
    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString dataDirectory() const {
        return m_dir.filePath(QStringLiteral("xdg_data_home/PlimoX/Core"));
    }

private:
    QTemporaryDir m_dir;
};

using fakes::awaitTask;

using fakes::unixMode;

// The frame's process-wide services ask the build flag, which needs the environment set.
inline void setUpAppContext() {
    auto &context = app::AppContext::instance();
    if (!context.hasConfig()) {
        context.setEnvironment(app::EnvironmentType::product);
        context.setConfig(app::AppConfig::fromSettings());
    }
}

} // namespace frametest
