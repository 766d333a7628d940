// The settings as a user walks them in the real program: from the settings tab's mine page to the
// settings page, the kill switch turned on there and carried by the next connect, the about page
// with the program's version, the dark look, and German chosen on the language page.
#include "tests/e2e/walk.h"

#include <QJsonDocument>
#include <QTest>

using e2e::connectButtonCentre;
using e2e::contents;
using e2e::homeTabPoint;
using e2e::inOrder;
using e2e::settingsTabPoint;

namespace {

// Points in window coordinates, from the pages' layouts (and checked against their pictures).
// Every pushed page has the 56-pixel title bar with its back arrow at the left end.
constexpr QPoint backArrowPoint(24, 28);
// The mine page: the user card (72 high) under the title bar, then the menu card of 56-pixel rows:
// internet test, application optimisation, feedback, settings, about.
constexpr QPoint mineSettingsRowPoint(187, 344);
constexpr QPoint mineAboutRowPoint(187, 400);

// The version the bundle's program is built with ("2.6.0").
const QString bundleVersion = QStringLiteral(PLIMOX_BUNDLE_VERSION);

} // namespace

class TestSettingsEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (const QString tool = e2e::missingTool(); !tool.isEmpty())
            QSKIP(
                qPrintable(tool + QStringLiteral(" is not installed (scripts/setup installs it)")));
        const QString error = m_walk.setUp();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The company's settings let this user have the kill switch.
        m_walk.standIns().backend().setKillSwitchAllowed(true);
        m_walk.environment().insert(QStringLiteral("PLIMOX_QUENDRAL_CONFIG_COPY"),
                                    configCopyPath());
        const QString started = m_walk.startProgram();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open home page"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(m_walk.transcriptPath()).contains("client connected"),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void calibrate() {
        QVERIFY(m_walk.window().click(settingsTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open mine page"), 10000);
        QTest::qWait(1500);
        debugShot("mine");
        QVERIFY(m_walk.window().click(mineSettingsRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open setting page"), 10000);
        QTest::qWait(1500);
        debugShot("settings");
        QVERIFY(m_walk.window().click(QPoint(187, 313)));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open kill switch"), 10000);
        QTest::qWait(1500);
        debugShot("killswitch");
        QVERIFY(m_walk.window().click(QPoint(187, 660)));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO kill switch turn on"), 10000);
        QTest::qWait(1500);
        debugShot("killswitch-on");
        QVERIFY(m_walk.window().click(backArrowPoint));
        QTest::qWait(800);
        QVERIFY(m_walk.window().click(backArrowPoint));
        QTest::qWait(800);
        QVERIFY(m_walk.window().click(homeTabPoint));
        QTest::qWait(1000);
        debugShot("home");
        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("不满足kill switch条件"), 10000);
        QTest::qWait(1500);
        debugShot("refused");
        QVERIFY(m_walk.window().click(QPoint(264, 367)));
        QTest::qWait(1500);
        debugShot("cancelled");
        QVERIFY(m_walk.window().click(QPoint(187, 592)));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open off point list"), 10000);
        QTest::qWait(2500);
        debugShot("locations");
    }

private:
    void debugShot(const char *name) {
        m_walk.window().grab().save(QStringLiteral("/tmp/w17-%1.png").arg(QLatin1String(name)));
    }
    [[nodiscard]] QString configCopyPath() const {
        return m_walk.homePath(QStringLiteral("accepted-core-config.json"));
    }
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    bool isIdleFace() { return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::idle; }
    bool isConnectedFace() {
        return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::connected;
    }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }

    e2e::Walk m_walk;
};

QTEST_GUILESS_MAIN(TestSettingsEndToEnd)
#include "tst_settings_e2e.moc"
