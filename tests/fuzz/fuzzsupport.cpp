#include "tests/fuzz/fuzzsupport.h"

#include "app/frame/accountrecord.h"
#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace fuzz {

namespace {

std::unique_ptr<QTemporaryDir> &sandbox() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

void setUpProcess(int *argc, char ***argv) {
    // Never destroyed: the process ends with the application object still there, as Qt's own
    // objects are gone before function-local statics would destroy it.
    static QCoreApplication *application = nullptr;
    if (application)
        return;
    const QString memory = QStringLiteral("/dev/shm");
    sandbox() =
        std::make_unique<QTemporaryDir>((QDir(memory).exists() ? memory : QDir::tempPath()) +
                                        QStringLiteral("/plimox-fuzz-XXXXXX"));
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = sandbox()->filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    qunsetenv("PLIMOX_SETTINGS");
    qInstallMessageHandler(quiet);
    application = new QCoreApplication(*argc, *argv);

    auto &context = app::AppContext::instance();
    if (!context.hasConfig()) {
        context.setEnvironment(app::EnvironmentType::product);
        context.setConfig(app::AppConfig::fromSettings());
    }
}

QString sandboxPath() {
    return sandbox()->path();
}

void signInAccount() {
    app::UserStore::instance().currentAccount() = app::AccountRecord(
        {{"uuid", "5f0c8d0e-fuzz-4c1e-9d7a-0123456789ab"}, {"token", "fuzz-token"}});
}

QList<QByteArray> splitInput(QByteArrayView input, char separator, int maxParts) {
    QList<QByteArray> parts;
    while (parts.size() + 1 < maxParts) {
        const qsizetype at = input.indexOf(separator);
        if (at < 0)
            break;
        parts.append(input.first(at).toByteArray());
        input = input.sliced(at + 1);
    }
    parts.append(input.toByteArray());
    return parts;
}

} // namespace fuzz
