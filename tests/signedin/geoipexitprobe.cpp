// A start whose application object goes while the GeoIP database is being downloaded. Arguments:
// the bundled database, the database's address and its checksum's. Once the application object is
// gone it prints "worker running" or "worker ended".
#include "app/signedin/geoipupdater.h"

#include "tests/fakes/awaittask.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[]) {
    app::signedin::GeoIpUpdater::Options options;
    options.assetPath = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    options.downloadUrl = QString::fromLocal8Bit(argc > 2 ? argv[2] : "");
    options.shaVersionUrl = QString::fromLocal8Bit(argc > 3 ? argv[3] : "");
    auto downloading = std::make_shared<std::atomic<bool>>(false);
    options.print = [downloading](const QString &line) {
        if (line == QStringLiteral("开始下载最新db"))
            *downloading = true;
    };
    // Like the process's own updater, this one outlives the application object.
    auto *updater = new app::signedin::GeoIpUpdater(options);
    {
        QCoreApplication application(argc, argv);
        fakes::awaitDone(updater->launchGeoIpWorker());
        const QDeadlineTimer deadline(15000);
        while (!*downloading && !deadline.hasExpired())
            QThread::msleep(20);
        // Part of the database arrives before the end.
        QThread::msleep(300);
    }
    std::printf("%s\n", updater->isWorkerRunning() ? "worker running" : "worker ended");
    std::fflush(stdout);
    return 0;
}
