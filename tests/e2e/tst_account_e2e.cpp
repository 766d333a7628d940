// The account side as a signed-in user walks it: the settings tab's mine page with the account's
// e-mail, the account page, the devices the account is signed in on with this device first,
// unbinding another device, and logging out back to the signed-out mine page and the home tab.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

using e2e::contents;
using e2e::isDimmed;
using e2e::isPrimaryBlue;
using e2e::isWhite;

namespace {

using vendorsim::BackendServer;

// This device as a previous run on it left it: its code in the client's files, and its entry in
// the demo account's device list, last, as the backend adds a new device.
const QString thisDeviceCode = QStringLiteral("5e2c7a40-1d3b-4f6e-8a9c-0b1c2d3e4f50");
const std::string thisDeviceId = "21";
// The demo account's other devices, as the backend stand-in serves them: the laptop is unbound.
const std::string laptopId = "11";
const std::string phoneId = "12";

const QString offlinePath =
    QString::fromLatin1(BackendServer::apiPrefix) + QStringLiteral("/base/clientUser/V2Offline");
const QString logoutPath =
    QString::fromLatin1(BackendServer::apiPrefix) + QStringLiteral("/base/logout");

// Points of the main window, from the page layouts (window coordinates).
// The title bar's back arrow (56 high).
constexpr QPoint backArrowPoint(20, 28);
// The mine page: the user card (16 from the sides, 8 under the title bar, 72 high), its text 20
// from the card's left, the arrow 16 from its right (22 wide).
constexpr QPoint userCardPoint(187, 100);
constexpr int userCardTextLeft = 30;
constexpr int userCardTextRight = 318;
constexpr int userCardTextTop = 86;
constexpr int userCardTextBottom = 116;
constexpr int userCardTextSize = 17;
constexpr int userCardTextWeight = 500;
// The account page: its card 16 under the title bar, rows 50 high: the e-mail, then Devices; the
// Log out button 16 from the bottom, 44 high.
constexpr QPoint devicesRowPoint(120, 147);
constexpr QPoint logoutButtonPoint(187, 662);
// A point of the button's face beside its text, which covers the middle in some builds' fonts,
// and one of the page's background beside the button.
constexpr QPoint logoutButtonFacePoint(40, 662);
constexpr QPoint logoutButtonBesidePoint(8, 662);
// The band of the button's label.
constexpr QRect logoutLabelBand(QPoint(110, 652), QPoint(265, 672));
// The devices page: its list under the 150-high picture at the top, the card 16 into it; the
// unlink buttons at the card's right end.
constexpr int deviceListTop = 150;
constexpr int deviceListBottom = 690;
constexpr int unlinkColumnLeft = 300;
constexpr int unlinkColumnRight = 358;
constexpr int deviceRowHeight = 58;
// The bottom bar's tab icons (24 high) stand above the tab points, over their labels.
constexpr int tabIconSize = 24;
constexpr int tabIconAbove = 20;
// A point of the window's top corner, under every dialog's dimming; the unbind confirmation's
// Confirm button, the right half of the last row of the centred dialog with its two-line question.
constexpr QPoint cornerPoint(10, 10);
constexpr QPoint confirmButtonPoint(250, 388);

// The width in pixels that `text` takes in the pages' font of that size and weight.
int textWidth(const QString &text, int pixelSize, int weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return QFontMetrics(font).horizontalAdvance(text);
}

bool isText(QRgb colour) {
    return qRed(colour) < 0x90 && qGreen(colour) < 0x90 && qBlue(colour) < 0x90;
}

// The columns from the first to the last that hold text colour in `band`, or 0 when none does.
int drawnTextWidth(const QImage &picture, const QRect &band) {
    int left = -1;
    int right = -1;
    for (int x = band.left(); x <= band.right(); ++x) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            if (isText(picture.pixel(x, y))) {
                left = left < 0 ? x : left;
                right = x;
                break;
            }
        }
    }
    return left < 0 ? 0 : right - left + 1;
}

// Whether a picture of the account page at rest shows its Log out button: a white face on the
// page's pale background (both pass for white to isWhite), with its label drawn.
bool showsLogoutButton(const QImage &picture) {
    const QRgb face = picture.pixel(logoutButtonFacePoint);
    return isWhite(face & 0xffffff) && face != picture.pixel(logoutButtonBesidePoint) &&
           drawnTextWidth(picture, logoutLabelBand) > 0;
}

// Whether `width` is `expected` give or take a little (the hinting of the window's fonts).
bool aboutAsWide(int width, int expected) {
    return std::abs(width - expected) <= std::max(6, expected / 12);
}

// The vertical centres of the unlink buttons shown in the device list, top first.
std::vector<int> unlinkButtonRows(const QImage &picture) {
    std::vector<int> centres;
    int top = -1;
    int bottom = -1;
    for (int y = deviceListTop; y < deviceListBottom; ++y) {
        bool blue = false;
        for (int x = unlinkColumnLeft; x <= unlinkColumnRight && !blue; ++x)
            blue = isPrimaryBlue(picture.pixel(x, y) & 0xffffff);
        if (blue) {
            if (top < 0 || y - bottom > 8) {
                if (top >= 0)
                    centres.push_back((top + bottom) / 2);
                top = y;
            }
            bottom = y;
        }
    }
    if (top >= 0)
        centres.push_back((top + bottom) / 2);
    return centres;
}

} // namespace

class TestAccountEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        storeThisDevice();
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void settingsTabShowsTheMinePageWithTheEmail() {
        E2E_START_TO_HOME(m_walk);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO signStateChanged, state:signIn"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);

        QVERIFY(m_window.click(e2e::settingsTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isSelectedTab(e2e::settingsTabPoint), 5000);
        const int expected = userCardTextWidth(QString::fromLatin1(BackendServer::demoEmail));
        QTRY_VERIFY2_WITH_TIMEOUT(aboutAsWide(userCardText(), expected),
                                  qPrintable(QStringLiteral("the user card's text is %1 wide, the "
                                                            "e-mail %2")
                                                 .arg(userCardText())
                                                 .arg(expected)),
                                  10000);
        screenshot(QStringLiteral("e2e-mine-signedin.png"));
    }

    void theUserCardOpensTheAccountPage() {
        // The stack takes no taps while the tab's slide still runs: the mine page must be at rest.
        QVERIFY2(m_window.waitUntilStill(15000), "the mine page does not come to rest");
        const QImage minePage = m_window.grab();
        const qsizetype pagesOpened = log().count(" INFO open ");
        const auto pageOpened = [this] { return log().contains(" INFO open account page"); };
        for (int tap = 0; tap < 3 && !pageOpened(); ++tap) {
            QVERIFY(m_window.click(userCardPoint));
            if (QTest::qWaitFor(pageOpened, 5000))
                break;
            // A slow build may take long to say the page is open; a second tap then would land on
            // the account page itself, whose e-mail row opens another page. Only a tap that left
            // the mine page as it was is made again.
            (void)m_window.waitUntilStill(10000);
            if (pageOpened() || m_window.grab() != minePage) {
                QTRY_VERIFY2_WITH_TIMEOUT(pageOpened(), "the account page did not open", 30000);
                break;
            }
        }
        QVERIFY2(pageOpened(), "the account page did not open");
        // Read once the page has come to rest: during its slide the button's points show the
        // page it covers, which a test of colours alone may take for the button.
        QVERIFY2(m_window.waitUntilStill(15000), "the account page does not come to rest");
        QCOMPARE(log().count(" INFO open "), pagesOpened + 1);
        QVERIFY2(showsLogoutButton(m_window.grab()), "no Log out button");
        screenshot(QStringLiteral("e2e-account.png"));
    }

    void devicesListThisDeviceFirstWithoutAnUnlinkButton() {
        m_standIns.backend().clearJournal();
        QVERIFY(m_window.click(devicesRowPoint));
        // This device and the two others: the others can be unbound.
        QTRY_VERIFY2_WITH_TIMEOUT(unlinkButtonRows(m_window.grab()).size() == 2 &&
                                      m_standIns.backend().requestsTo(deviceListPath()) >= 1,
                                  "the device list did not show two devices to unbind", 15000);
        settle();
        const std::vector<int> rows = unlinkButtonRows(m_window.grab());
        QCOMPARE(rows.size(), std::size_t(2));
        // The first row, this device, has none: the first button is on the second row.
        QVERIFY2(rows.front() > firstDeviceRowBottom(),
                 qPrintable(QStringLiteral("an unlink button at %1").arg(rows.front())));
        screenshot(QStringLiteral("e2e-devices.png"));
    }

    void unbindingAnotherDeviceRemovesIt() {
        const std::vector<int> rows = unlinkButtonRows(m_window.grab());
        QVERIFY(!rows.empty());
        QVERIFY(m_window.click(QPoint((unlinkColumnLeft + unlinkColumnRight) / 2, rows.front())));
        QTRY_VERIFY2_WITH_TIMEOUT(isDimmed(m_window.pixel(cornerPoint)),
                                  "no confirmation to unbind", 10000);
        settle();
        QVERIFY(m_window.click(confirmButtonPoint));
        QTRY_VERIFY2_WITH_TIMEOUT(m_standIns.backend().requestsTo(offlinePath) == 1,
                                  "no unbind request", 10000);

        const nlohmann::json body = offlineRequestBody();
        QVERIFY2(body.is_object(), "the unbind request's body is not a JSON object");
        QCOMPARE(body.value("flag", std::string()), std::string("xtoken"));
        QCOMPARE(body.value("token", std::string()), std::string(BackendServer::demoToken));
        // The laptop, the first device with an unlink button.
        QVERIFY2(body.value("deviceIds", nlohmann::json()) == nlohmann::json::parse("[11]"),
                 body.dump().c_str());

        QTRY_VERIFY2_WITH_TIMEOUT(unlinkButtonRows(m_window.grab()).size() == 1 &&
                                      !isDimmed(m_window.pixel(cornerPoint)),
                                  "the unbound device stayed in the list", 15000);
        QCOMPARE(demoDeviceIds(), (std::vector<std::string>{phoneId, thisDeviceId}));
        settle();
        QVERIFY(unlinkButtonRows(m_window.grab()).front() > firstDeviceRowBottom());
    }

    void logOutReturnsToTheSignedOutMinePageAndTheHomeTab() {
        // Back to the account page, once the devices page has said it closes (it has no name of
        // its own) and the account page is at rest.
        const qsizetype pagesClosed = log().count(" INFO close ");
        QVERIFY(m_window.click(backArrowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO close ") > pagesClosed, 15000);
        QVERIFY2(m_window.waitUntilStill(15000), "the account page does not come to rest");
        QVERIFY2(showsLogoutButton(m_window.grab()), "no Log out button");
        QVERIFY(m_window.click(logoutButtonPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO signStateChanged, state:signOut"), 15000);
        QCOMPARE(m_standIns.backend().requestsTo(logoutPath), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(userInfoPath()), 10000);
        // This device's session ended at the backend.
        QVERIFY(
            !m_standIns.backend().accountForToken(QString::fromLatin1(BackendServer::demoToken)));
        QTRY_VERIFY2_WITH_TIMEOUT(isIdleFace(), "the home tab did not show", 20000);

        // The page slides away before the tabs take clicks again.
        settle();
        QVERIFY2(isSelectedTab(e2e::homeTabPoint), "the home tab is not selected");
        QVERIFY(!isSelectedTab(e2e::settingsTabPoint));

        QVERIFY(m_window.click(e2e::settingsTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isSelectedTab(e2e::settingsTabPoint), 5000);
        const QString signInText = QStringLiteral("Please sign in");
        const int expected = userCardTextWidth(signInText);
        // The two texts tell the two states apart.
        QVERIFY(!aboutAsWide(userCardTextWidth(QString::fromLatin1(BackendServer::demoEmail)),
                             expected));
        QTRY_VERIFY2_WITH_TIMEOUT(aboutAsWide(userCardText(), expected),
                                  qPrintable(QStringLiteral("the user card's text is %1 wide, '%2' "
                                                            "%3")
                                                 .arg(userCardText())
                                                 .arg(signInText)
                                                 .arg(expected)),
                                  10000);
        settle();
        screenshot(QStringLiteral("e2e-mine-signedout.png"));
    }

private:
    // What a previous run on this device left: its code in the client's files and its entry at
    // the backend, the session opened on it.
    void storeThisDevice() {
        QFile code(m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/qorID.txt")));
        QVERIFY(code.open(QIODevice::WriteOnly));
        QVERIFY(code.write(thisDeviceCode.toUtf8()) == thisDeviceCode.toUtf8().size());
        code.close();
        BackendServer &backend = m_standIns.backend();
        nlohmann::ordered_json &devices =
            backend.accounts().at(QString::fromLatin1(BackendServer::demoEmail)).devices;
        nlohmann::ordered_json device = devices.at(0);
        device["code"] = thisDeviceCode.toStdString();
        device["deviceID"] = thisDeviceId;
        device["name"] = "Walk desktop";
        device["isOnline"] = true;
        device["updatedAt"] = QDateTime::currentMSecsSinceEpoch() - 2 * 3600 * 1000;
        devices.push_back(device);
        QCOMPARE(demoDeviceIds(), (std::vector<std::string>{laptopId, phoneId, thisDeviceId}));
        backend.bindSessionToDevice(QString::fromLatin1(BackendServer::demoToken), thisDeviceCode);
    }

    std::vector<std::string> demoDeviceIds() {
        std::vector<std::string> ids;
        for (const auto &device : m_standIns.backend()
                                      .accounts()
                                      .at(QString::fromLatin1(BackendServer::demoEmail))
                                      .devices)
            ids.push_back(device.value("deviceID", std::string()));
        return ids;
    }

    nlohmann::json offlineRequestBody() {
        for (const auto &entry : m_standIns.backend().journal()) {
            if (entry.path == offlinePath)
                return nlohmann::json::parse(entry.body.toStdString(), nullptr, false);
        }
        return {};
    }

    static QString deviceListPath() {
        return QString::fromLatin1(BackendServer::apiPrefix) + QStringLiteral("/device/list");
    }

    // The first row of the device list ends here: its card 16 into the list.
    static int firstDeviceRowBottom() { return deviceListTop + 16 + deviceRowHeight; }

    static int userCardTextWidth(const QString &text) {
        return textWidth(text, userCardTextSize, userCardTextWeight);
    }
    int userCardText() {
        return drawnTextWidth(m_window.grab(),
                              QRect(QPoint(userCardTextLeft, userCardTextTop),
                                    QPoint(userCardTextRight, userCardTextBottom)));
    }

    // Pages slide in: what is clicked or pictured waits for the slide to end.
    static void settle() { QTest::qWait(700); }

    // A tab's icon takes the primary colour while its tab is selected.
    bool isSelectedTab(QPoint tab) {
        const QImage picture = m_window.grab();
        for (int y = tab.y() - tabIconAbove; y < tab.y() - tabIconAbove + tabIconSize; ++y) {
            for (int x = tab.x() - tabIconSize / 2; x < tab.x() + tabIconSize / 2; ++x) {
                if (isPrimaryBlue(picture.pixel(x, y) & 0xffffff))
                    return true;
            }
        }
        return false;
    }

    bool isIdleFace() { return e2e::connectFace(m_window) == e2e::ConnectFace::idle; }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    [[nodiscard]] QString transcriptPath() const { return m_walk.transcriptPath(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    [[nodiscard]] QString userInfoPath() const {
        return m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/userInfo.json"));
    }

    e2e::Walk m_walk;
    e2e::StandIns &m_standIns = m_walk.standIns();
    e2e::ProgramWindow &m_window = m_walk.window();
};

int main(int argc, char **argv) {
    // Before the application starts its threads: the walk gets a network of its own.
    e2e::enterPrivateNetwork();
    // The walk measures the texts it expects off screen; the program has its own display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    TestAccountEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_e2e.moc"
