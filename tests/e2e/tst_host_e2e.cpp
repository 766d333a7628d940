// Starts the real program with the real application library on a private X server and uses it
// as a desktop would.
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestHostEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        QVERIFY(m_home.isValid());
        QVERIFY(m_display.start(QSize(1280, 1024)));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.remove(QStringLiteral("PLIMOX_SETTINGS"));
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = m_home.filePath(QLatin1String(name));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
            m_environment.insert(QLatin1String(name), path);
        }
    }

    void cleanupTestCase() {
        if (m_first.state() != QProcess::NotRunning) {
            m_first.kill();
            m_first.waitForFinished();
        }
    }

    void opensOneCentredWindow() {
        m_first.setProcessEnvironment(m_environment);
        m_first.setProcessChannelMode(QProcess::ForwardedChannels);
        m_first.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(m_first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 20000);
        const auto window = *m_display.mappedWindowTitled(QStringLiteral("PlimoX"));
        QCOMPARE(window.geometry, QRect((1280 - 375) / 2, (1024 - 700) / 2, 375, 700));
        int mappedTopLevels = 0;
        for (const auto &w : m_display.topLevelWindows())
            mappedTopLevels += w.mapped && w.title == QLatin1String("PlimoX") ? 1 : 0;
        QCOMPARE(mappedTopLevels, 1);
        m_window = window.id;
        // Until the first page is ready the window shows the page background.
        QTRY_COMPARE_WITH_TIMEOUT(m_display.pixel(m_window, QPoint(187, 350)),
                                  std::optional<quint32>(0xF4F4F7), 10000);
    }

    void secondStartExitsWithOneAndBringsTheFirstBack() {
        QVERIFY(m_window);
        m_display.unmap(m_window);
        QTRY_VERIFY(!m_display.mappedWindowTitled(QStringLiteral("PlimoX")));

        QProcess second;
        second.setProcessEnvironment(m_environment);
        second.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 10000);
        QCOMPARE(m_first.state(), QProcess::Running);
    }

    void closingTheWindowEndsTheProgramWithZero() {
        QVERIFY(m_window);
        m_display.sendDeleteWindow(m_window);
        QVERIFY(m_first.waitForFinished(15000));
        QCOMPARE(m_first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first.exitCode(), 0);
    }

private:
    QTemporaryDir m_home;
    e2e::XDisplay m_display;
    QProcessEnvironment m_environment;
    QProcess m_first;
    xcb_window_t m_window = 0;
};

QTEST_GUILESS_MAIN(TestHostEndToEnd)
#include "tst_host_e2e.moc"
