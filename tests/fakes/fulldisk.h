#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// A test of what a full disk does runs twice. Started as usual, the test function only starts its
// own program again for itself alone (for its row alone, in a data table), inside a private mount
// namespace in which a small tmpfs sits at a fresh folder; that second run, which sees the folder
// through PLIMOX_TEST_FULL_DISK, does the work. Where this machine cannot make mount namespaces (no
// unshare, no privilege) the test skips.
//
//     void aTest() {
//         FAKES_RUN_ON_A_SMALL_DISK();
//         const QString root = fakes::smallDiskRoot();
//         ... fill what the test needs, then fakes::fillDisk(root), then write ...
//     }

namespace fakes {

inline constexpr const char *smallDiskVariable = "PLIMOX_TEST_FULL_DISK";

// The folder that is a small tmpfs of its own in the second run; "" in the first.
inline QString smallDiskRoot() {
    return qEnvironmentVariable(smallDiskVariable);
}

struct SmallDiskRun {
    bool started = false;
    bool passed = false;
    QByteArray output;
};

// The running test as the command line names it: the function, and the row of its data table
// when it has one, so that the second run does that row alone.
inline QString currentTestName() {
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromUtf8(tag);
    return name;
}

// Runs `testName` of this program again on a 512 KiB tmpfs (see above), bounded in time.
inline SmallDiskRun runOnSmallDisk(const QString &testName) {
    SmallDiskRun run;
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return run;
    QTemporaryDir mountPoint;
    if (!mountPoint.isValid())
        return run;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(smallDiskVariable), mountPoint.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The marker line tells a run that could not mount from a test that failed.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=512k,mode=0700 tmpfs \"$1\" || exit 1; "
                                "echo small-disk-mounted; exec \"$0\" \"$2\""),
                 QCoreApplication::applicationFilePath(), mountPoint.path(), testName});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = child.readAll();
    run.started = run.output.contains("small-disk-mounted");
    run.passed = run.started && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

// Fills the filesystem of `root` until not one more byte fits, by growing root/filler; bounded by
// the count of writes.
inline void fillDisk(const QString &root) {
    QFile filler(root + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::Append | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    for (int i = 0; i < 4096 && filler.write(block) == block.size(); ++i) {
    }
    // The last block may have gone in part; single bytes take up the rest of the last page.
    for (int i = 0; i < 4096 && filler.write("f", 1) == 1; ++i) {
    }
    filler.close();
    QCOMPARE(QStorageInfo(root).bytesAvailable(), qint64(0));
}

// The names in the folder besides the filler, sorted.
inline QStringList namesBesideFiller(const QString &folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral("filler"));
    return names;
}

} // namespace fakes

// In the first run: runs the calling test function on a small disk and ends it with that run's
// outcome, or skips where no such disk can be made. In the second run it does nothing.
#define FAKES_RUN_ON_A_SMALL_DISK()                                                                \
    do {                                                                                           \
        if (fakes::smallDiskRoot().isEmpty()) {                                                    \
            const fakes::SmallDiskRun run = fakes::runOnSmallDisk(fakes::currentTestName());       \
            if (!run.started)                                                                      \
                QSKIP(qPrintable(QStringLiteral("no private tmpfs can be mounted here: ") +        \
                                 QString::fromLocal8Bit(run.output)));                             \
            QVERIFY2(run.passed, run.output.constData());                                          \
            return;                                                                                \
        }                                                                                          \
    } while (false)
