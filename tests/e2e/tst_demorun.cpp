// scripts/run started while a demo runs: it brings the running client's window to the front through
// the client's own single-instance check and leaves the running demo's files alone.
#include "platform/windowfinder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>

#include <map>
#include <memory>

namespace {

std::map<QString, QByteArray> filesUnder(const QString &folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files[QDir(folder).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestDemoRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartTouchesNothingOfTheRunningDemo_data();
    void secondStartTouchesNothingOfTheRunningDemo();
};

void TestDemoRun::secondStartTouchesNothingOfTheRunningDemo_data() {
    QTest::addColumn<bool>("clientStarted");
    QTest::addColumn<int>("windowRequests");
    QTest::addColumn<QString>("message");
    QTest::newRow("client open") << true << 2 << QStringLiteral("brought to the front");
    // The first start is still building or starting the stand-ins: no second client is started.
    QTest::newRow("still building") << false << 0 << QStringLiteral("is starting");
}

void TestDemoRun::secondStartTouchesNothingOfTheRunningDemo() {
    QFETCH(bool, clientStarted);
    QFETCH(int, windowRequests);
    QFETCH(QString, message);

    // A copy of the project root as far as a second start reads it: the script and the bundle.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("scripts"))));
    QVERIFY(QFile::copy(QStringLiteral(PLIMOX_SOURCE_DIR "/scripts/run"),
                        root.filePath(QStringLiteral("scripts/run"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("build"))));
    QVERIFY(
        QFile::link(QStringLiteral(PLIMOX_BUNDLE), root.filePath(QStringLiteral("build/bundle"))));

    // The running demo: its home, its settings and stand-in output, its lock and its window.
    const QString home = root.filePath(QStringLiteral("build/demo-home"));
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(writeFile(home + QStringLiteral("/settings.json"),
                      R"({ "ipTraceUrl": "https://127.0.0.1:47443/cdn-cgi/trace" })"
                      "\n"));
    QVERIFY(
        writeFile(home + QStringLiteral("/backend.out"), "listening on https://127.0.0.1:47443\n"));
    if (clientStarted)
        QVERIFY(writeFile(home + QStringLiteral("/client-started"), QByteArray()));
    QFile lock(home + QStringLiteral("/run.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);

    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/XDG_RUNTIME_DIR")).toUtf8());
    int requests = 0;
    int shown = 0;
    std::unique_ptr<platform::WindowBeacon> beacon;
    if (clientStarted)
        beacon = platform::WindowBeacon::publish(
            QStringLiteral("PlimoXHostWindow"), QStringLiteral("PlimoX"),
            {.showNormal = [&] { ++requests, ++shown; }, .bringToForeground = [&] { ++requests; }});
    const std::map<QString, QByteArray> before = filesUnder(home);

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {root.filePath(QStringLiteral("scripts/run"))});
    QVERIFY(run.waitForStarted());
    // The event loop keeps serving the window's socket while the script runs.
    QVERIFY(QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(message), qPrintable(output));
    QCOMPARE(requests, windowRequests);
    QCOMPARE(shown, windowRequests / 2);
    QCOMPARE(filesUnder(home), before);
}

QTEST_GUILESS_MAIN(TestDemoRun)
#include "tst_demorun.moc"
