// scripts/run started while a demo runs: it brings the running client's window to the front through
// the client's own single-instance check and leaves the running demo's files alone. A first start
// shows in its terminal each code the backend stand-in mails.
#include "platform/windowfinder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>

#include <nlohmann/json.hpp>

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

bool writeProgram(const QString &path, const QByteArray &content) {
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFile(path, content) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

// The processes whose command line names `text`.
QStringList processesNaming(const QString &text) {
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly)) {
            const QByteArray line = commandLine.readAll().replace('\0', ' ');
            if (line.contains(text.toUtf8()))
                found << pid + u' ' + QString::fromUtf8(line);
        }
    }
    return found;
}

} // namespace

class TestDemoRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartTouchesNothingOfTheRunningDemo_data();
    void secondStartTouchesNothingOfTheRunningDemo();
    void aFirstStartShowsEachMailedCodeAsItComes();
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

// A first start with the real backend stand-in, in a network of its own so that the demo's fixed
// ports are free: the setup and the build stand aside, the client asks for a sign-up code, and the
// terminal shows the code while the client is still open; it is the code the stand-in waits for.
void TestDemoRun::aFirstStartShowsEachMailedCodeAsItComes() {
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("scripts"))));
    QVERIFY(QFile::copy(QStringLiteral(PLIMOX_SOURCE_DIR "/scripts/run"),
                        root.filePath(QStringLiteral("scripts/run"))));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("scripts/setup")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(writeProgram(root.filePath(QStringLiteral("tools/cmake")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("build/vendor-sim"))));
    QVERIFY(QFile::link(QStringLiteral(PLIMOX_BACKEND_PROGRAM),
                        root.filePath(QStringLiteral("build/vendor-sim/plimox-backend"))));
    const QString bundle = root.filePath(QStringLiteral("build/bundle"));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/data/engine_assets/assets")));
    QVERIFY(QFile::copy(QStringLiteral(PLIMOX_SOURCE_DIR "/assets/settings.json"),
                        bundle + QStringLiteral("/data/settings.json")));
    QVERIFY(writeFile(bundle + QStringLiteral("/data/engine_assets/assets/GeoIP2-Country.mmdb"),
                      "a database"));
    // The client asks for a sign-up code and waits until the test has seen it.
    QFile client(QStringLiteral(PLIMOX_SOURCE_DIR "/tests/e2e/codeaskingclient.py"));
    QVERIFY(client.open(QIODevice::ReadOnly));
    QVERIFY(writeProgram(bundle + QStringLiteral("/PlimoX"), client.readAll()));
    const QString home = root.filePath(QStringLiteral("build/demo-home"));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("tools")) + u':' +
                                                   environment.value(QStringLiteral("PATH")));
    // A display is there: the script starts no X server of its own.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral("ip link set lo up && exec bash \"$0\""),
               root.filePath(QStringLiteral("scripts/run"))});
    QVERIFY(run.waitForStarted());
    // However the test ends, the client ends the demo, whose own clean-up stops the stand-in.
    const auto endDemo = qScopeGuard([&] {
        writeFile(home + QStringLiteral("/code-seen"), QByteArray());
        run.waitForFinished(30000);
    });
    const QRegularExpression shown(
        QStringLiteral("(?:^|\\n)backend stand-in: verify code: new-user@plimox\\.test (\\d{6}) "
                       "\\(sign-up\\)\\n"));
    QString output;
    QRegularExpressionMatch match;
    const bool settled = QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(run.readAll());
            match = shown.match(output);
            return match.hasMatch() || run.state() == QProcess::NotRunning;
        },
        30000);
    QVERIFY2(settled && match.hasMatch(), qPrintable(output));
    // Shown while the client is still open, not after the demo ended.
    QCOMPARE(run.state(), QProcess::Running);
    // The stand-in writes its state right after it printed the code.
    const auto waitingCode = [&home] {
        QFile state(home + QStringLiteral("/backend/backend-state.json"));
        if (!state.open(QIODevice::ReadOnly))
            return QString();
        const auto kept =
            nlohmann::ordered_json::parse(state.readAll().toStdString(), nullptr, false);
        const auto codes = kept.is_object() ? kept.find("verificationCodes") : kept.end();
        if (codes == kept.end() || !codes->is_object())
            return QString();
        const auto code = codes->find("new-user@plimox.test");
        return code != codes->end() && code->is_string()
                   ? QString::fromStdString(code->get<std::string>())
                   : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(waitingCode(), match.captured(1), 5000);

    QVERIFY(writeFile(home + QStringLiteral("/code-seen"), QByteArray()));
    QVERIFY(QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 30000));
    output += QString::fromUtf8(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
    // The stand-in and the follower of its output end with the demo.
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&] { return (left = processesNaming(home)).isEmpty(); }, 10000),
             qPrintable(left.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestDemoRun)
#include "tst_demorun.moc"
