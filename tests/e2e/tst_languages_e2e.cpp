// The real program in the languages whose scripts need fonts of their own: the home page and the
// settings tab's mine page, pictured for a person to read.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/programhome.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QSize windowSize(375, 700);
// The settings tab is the right half of the 56-pixel bottom bar, the left half in a window
// mirrored for a language read right to left.
const QPoint settingsTab(281, 672);
const QPoint mirroredSettingsTab(94, 672);

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A page and not only its background: text and icons bring many colours.
int colourCount(const QImage &picture) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class TestLanguagesEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        for (const char *tool : {"Xvfb", "dbus-daemon", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)")
                                     .arg(QLatin1String(tool))));
        }
        QVERIFY(m_display.start(QSize(1280, 1024)));
        QVERIFY(m_tray.start());
    }

    void homeAndMinePagesReadInTheChosenLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("tabText");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("Arabic") << QStringLiteral("ar_SA") << QStringLiteral("ar") << true;
        QTest::newRow("Japanese") << QStringLiteral("ja_JP") << QStringLiteral("ja") << false;
        QTest::newRow("Russian") << QStringLiteral("ru_RU") << QStringLiteral("ru") << false;
        QTest::newRow("Thai") << QStringLiteral("th_TH") << QStringLiteral("th") << false;
    }
    void homeAndMinePagesReadInTheChosenLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, tabText);
        QFETCH(bool, mirrored);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment environment =
            e2e::programEnvironment(home.path(), m_display, m_tray);
        const QString core = home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core"));
        QVERIFY(QDir().mkpath(core));
        // The language the user chose on the language page, as that page stores it.
        QFile stored(core + QStringLiteral("/config_sp.json"));
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write("{\"language\":\"" + locale.toLatin1() + "\"}");
        stored.close();

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(program.waitForStarted());
        const auto finish = qScopeGuard([&] { e2e::endProgramAndService(program, home.path()); });

        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 20000);
        const auto window = *m_display.mappedWindowTitled(QStringLiteral("PlimoX"));
        const QString log = core + QStringLiteral("/operation.log");
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains(" INFO open home page"), 20000);
        // Signed out and without a backend, the start's requests end in a toast: let it go first.
        QTest::qWait(4500);
        const QImage homePage = m_display.grab(window.id, windowSize);
        QVERIFY(homePage.save(QStringLiteral(SCREENSHOT_DIR "/e2e-home-") + tabText +
                              QStringLiteral(".png")));
        QVERIFY2(colourCount(homePage) > 8, qPrintable(QString::number(colourCount(homePage))));

        const QPoint at = window.geometry.topLeft() + (mirrored ? mirroredSettingsTab : settingsTab);
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()),
                                                  QString::number(at.y()), "click", "1"});
        QVERIFY(xdotool.waitForFinished(5000) && xdotool.exitCode() == 0);
        // The tab turns to the mine page; its texts settle with the page's first frames.
        QTRY_VERIFY_WITH_TIMEOUT(m_display.grab(window.id, windowSize) != homePage, 10000);
        QTest::qWait(1000);
        const QImage minePage = m_display.grab(window.id, windowSize);
        QVERIFY(minePage.save(QStringLiteral(SCREENSHOT_DIR "/e2e-mine-") + tabText +
                              QStringLiteral(".png")));
        QVERIFY(contents(log).contains(" INFO open mine page"));
        QCOMPARE(program.state(), QProcess::Running);
    }

private:
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
};

QTEST_GUILESS_MAIN(TestLanguagesEndToEnd)
#include "tst_languages_e2e.moc"
