// Support as a signed-in user meets it: the mine page's Feedback entry opens the ticket list; a new
// ticket with two images picked in the host's file dialog reaches the backend with the packed logs
// first and the images in order; support's answer lights the mine page's dot and shows in the
// conversation, whose "Solved" closes the ticket; and the configuration detection runs its four
// checks against this machine's stand-ins and uploads its report.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include "platform/networkinfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <functional>

using e2e::contents;
using e2e::isDimmed;
using e2e::isPrimaryBlue;
using e2e::isWhite;

namespace {

const QString fileDialogTitle = QStringLiteral("Open");
const QString ticketText = QStringLiteral("The line drops every evening & comes back");
const QString supportAnswer = QStringLiteral("Please try another location");

// Points of the main window, from the page layouts (window coordinates; title bars are 56 high).
// The mine page: the user card (72 high, 8 under the title bar), then the menu card 12 under it
// with its 56-high rows: internet test, application optimization (the demo account's company
// enables it), feedback, settings, about.
constexpr QPoint mineFeedbackRowPoint(120, 288);
constexpr QPoint mineSettingsRowPoint(120, 345);
// The ticket list's "Add feedback" button under the card of three rows (the demo account's ticket
// and the two help entries, 60 high each, 16 under the title bar).
constexpr QPoint addReportButtonPoint(187, 296);
// The report form: the attachment grid's add tile, first in the card.
constexpr QPoint addTilePoint(67, 123);
// Its tiles once two pictures are picked (70 square, 10 apart), the content field under the grid
// and the submit button under the card.
constexpr QPoint firstTilePoint(60, 130);
constexpr QPoint secondTilePoint(140, 130);
constexpr QPoint contentFieldPoint(187, 248);
constexpr QPoint submitButtonPoint(187, 367);
// The feedback row's trailing end, where its unread dot shows.
constexpr QRect mineUnreadDotArea(230, 272, 110, 32);
// The ticket list's unread dots: the rows' 32-wide slot at the card's start.
constexpr QRect ticketDotArea(16, 72, 32, 400);
// The status badges (60 wide, 15 from the card's right edge), just inside their left end, and
// their colours for an open and a closed ticket.
constexpr int badgeX = 359 - 15 - 60 + 4;
constexpr quint32 openBadgeColour = 0x78c1f3;
constexpr quint32 closedBadgeColour = 0x6db784;
// Support's side of the chat: the logo (30 wide, 12 from the edge) before each of its messages.
constexpr QRect avatarColumn(12, 60, 30, 540);
// The chat's start side after the 30-wide logo, where support's finish card puts its button
// (the user's own bubbles end 12 from the other side, at most 70 % wide).
constexpr QRect solvedButtonArea(48, 60, 48, 560);
// The confirmation's right-hand button and a corner under its dimming.
constexpr QRect confirmArea(190, 200, 185, 300);
constexpr QPoint cornerPoint(10, 10);
// The settings page scrolled to its end: the last row of its network card.
constexpr QPoint configurationDetectionRowPoint(187, 650);
// The environment check: the consent box at the start of its row, the start button at the
// page's foot. The network test's card (16 under the title bar) has five rows of 40, each with
// its state icon 16 from the card's right edge.
constexpr QPoint agreeBoxPoint(28, 293);
constexpr QPoint startDetectionButtonPoint(187, 663);
constexpr int stateIconX = 359 - 16 - 12;
constexpr int firstStateRowY = 72 + 20;
constexpr int stateRowHeight = 40;
// The network test's "Go back" link under its button, and the end of the settings page's last row
// (white there; the consent page's button is blue at that place).
constexpr QPoint goBackLinkPoint(187, 667);
constexpr QPoint configurationDetectionRowEnd(300, 650);
// Every page's back arrow in its title bar.
constexpr QPoint backArrowPoint(20, 28);

// The colour of a box from its layout: channels within `slack` of `rgb`.
bool isNear(std::optional<quint32> colour, quint32 rgb, int slack = 24) {
    if (!colour)
        return false;
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((*colour >> shift) & 0xff) - int((rgb >> shift) & 0xff)) > slack)
            return false;
    }
    return true;
}

// The box of the pixels of `area` whose colour `wanted` accepts, or nothing when fewer than
// `minimum` pixels do.
std::optional<QRect> colourBox(const QImage &picture, const QRect &area,
                               const std::function<bool(quint32)> &wanted, int minimum = 20) {
    QRect box;
    int count = 0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (wanted(picture.pixel(x, y) & 0xffffff)) {
                box |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    if (count < minimum)
        return std::nullopt;
    return box;
}

bool isPrimaryBlueRgb(quint32 colour) {
    return isPrimaryBlue(colour);
}
// The mine page's dot (0xFF3B30) and the list's (0xF44336).
bool isMineDotRed(quint32 colour) {
    return isNear(colour, 0xff3b30, 16);
}
bool isUnreadRed(quint32 colour) {
    return isNear(colour, 0xf44336, 16);
}

// The network test's "state_ok" mark (0x1FA97A).
bool isStateOkGreen(quint32 colour) {
    return isNear(colour, 0x1fa97a, 16);
}

const QColor firstColour(0xe0, 0x40, 0x40);
const QColor secondColour(0x40, 0xa0, 0x40);

// How many separate bands of rows of `area` hold a pixel `wanted` accepts.
int runsDown(const QImage &picture, const QRect &area, const std::function<bool(quint32)> &wanted) {
    int runs = 0;
    bool inRun = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x)
            found = wanted(picture.pixel(x, y) & 0xffffff);
        if (found && !inRun)
            ++runs;
        inRun = found;
    }
    return runs;
}

bool writePicture(const QString &path, QColor colour) {
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path, "PNG");
}

} // namespace

class TestSupportEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        // The two pictures the user attaches, in the walk's home.
        QVERIFY(QDir().mkpath(picturesPath()));
        QVERIFY(writePicture(picturePath(QStringLiteral("first.png")), firstColour));
        QVERIFY(writePicture(picturePath(QStringLiteral("second.png")), secondColour));
        E2E_START_TO_HOME(m_walk);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void feedbackOnTheMinePageOpensTheTicketList() {
        // The menu's rows follow the company settings of the client's start request, which the
        // push channel waits for.
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO ws open socket success"), 20000);
        QVERIFY(m_window.click(e2e::settingsTabPoint));
        QVERIFY(awaitStill());
        // The account's ticket, and under it the two help entries.
        openPage(mineFeedbackRowPoint, requestArrives(api("/workTicket/list/query")));
        screenshot(QStringLiteral("e2e-tickets.png"));
    }

    void aNewTicketCarriesTheLogsAndTwoPickedImages() {
        openPage(addReportButtonPoint,
                 [this] { return isPrimaryBlue(m_window.pixel(submitButtonPoint)); });
        pickPicturesInTheFileDialog({QStringLiteral("first.png"), QStringLiteral("second.png")});
        // The two tiles in the order picked, then the add tile.
        QTRY_VERIFY_WITH_TIMEOUT(isNear(m_window.pixel(firstTilePoint), firstColour.rgb()) &&
                                     isNear(m_window.pixel(secondTilePoint), secondColour.rgb()),
                                 10000);
        QVERIFY(m_window.click(contentFieldPoint));
        QVERIFY(m_window.typeIntoFocus(ticketText));
        QVERIFY(awaitStill());
        screenshot(QStringLiteral("e2e-reportform.png"));

        const auto listReloaded = requestArrives(api("/workTicket/list/query"));
        QVERIFY(m_window.click(submitButtonPoint));
        QTRY_VERIFY_WITH_TIMEOUT(backend().requestsTo(api("/workTicket/create")) == 1, 20000);
        const vendorsim::JournalEntry created = *lastRequestTo(api("/workTicket/create"));
        QCOMPARE(created.queryValue(QStringLiteral("content")), ticketText);
        QCOMPARE(created.queryValue(QStringLiteral("email")),
                 QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        // The packed logs first, then the images as picked.
        QCOMPARE(created.partNames(),
                 QStringList({QStringLiteral("vantoZip"), QStringLiteral("vantoImage"),
                              QStringLiteral("vantoImage")}));
        QVERIFY2(created.parts[0].fileName.endsWith(QLatin1String(".zip")),
                 qPrintable(created.parts[0].fileName));
        QVERIFY(created.parts[0].content.startsWith("PK"));
        QCOMPARE(created.parts[1].fileName, QStringLiteral("first.png"));
        QCOMPARE(created.parts[1].content, contents(picturePath(QStringLiteral("first.png"))));
        QCOMPARE(created.parts[2].fileName, QStringLiteral("second.png"));
        QCOMPARE(created.parts[2].content, contents(picturePath(QStringLiteral("second.png"))));

        // Back on the list, which asks again and shows the new ticket.
        QTRY_VERIFY_WITH_TIMEOUT(listReloaded(), 10000);
        m_orderId = demoAccount().tickets.back().value("orderId", qint64(0));
        QVERIFY(m_orderId > 0);
    }

    void supportsAnswerLightsTheMinePageAndShowsInTheConversation() {
        QVERIFY(backend().addSupportReply(demoAccount(), m_orderId, supportAnswer));
        const auto unreadAsked = requestArrives(api("/workTicket/unread/query"));
        QVERIFY(awaitStill());
        QVERIFY(m_window.click(backArrowPoint));
        // Leaving the entry asks for the flag again, and the dot follows it.
        QTRY_VERIFY_WITH_TIMEOUT(unreadAsked(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(unreadDotOnTheMinePage(), "no unread dot on the feedback entry",
                                  10000);
        QVERIFY(awaitStill());
        screenshot(QStringLiteral("e2e-mine-unread.png"));

        openPage(mineFeedbackRowPoint, requestArrives(api("/workTicket/list/query")));
        if (QTest::currentTestFailed())
            return;
        // The answered ticket's row carries the list's own unread dot.
        std::optional<QRect> dot;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (dot = colourBox(m_window.grab(), ticketDotArea, isUnreadRed, 10)),
            "no unread row in the list", 10000);
        m_ticketRowY = dot->center().y();
        QVERIFY(isNear(m_window.pixel(QPoint(badgeX, m_ticketRowY)), openBadgeColour));
        openPage(QPoint(150, m_ticketRowY), requestArrives(api("/workTicket/desc/query")));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lastRequestTo(api("/workTicket/desc/query"))->queryValue("orderId"),
                 QString::number(m_orderId));
        // Support's answer stands on the start side under the logo; ten seconds after the load
        // the finish card offers to close the ticket.
        QTRY_VERIFY2_WITH_TIMEOUT((m_solvedButton = solvedButton()), "no finish card", 20000);
        QVERIFY(awaitStill());
        QCOMPARE(runsDown(m_window.grab(), avatarColumn, isPrimaryBlueRgb), 2);
        screenshot(QStringLiteral("e2e-conversation.png"));
    }

    void solvedClosesTheTicket() {
        QVERIFY(m_solvedButton);
        QVERIFY(m_window.click(m_solvedButton->center()));
        std::optional<QRect> confirm;
        QTRY_VERIFY2_WITH_TIMEOUT(
            isDimmed(m_window.pixel(cornerPoint)) &&
                (confirm = colourBox(m_window.grab(), confirmArea, isPrimaryBlueRgb, 200)),
            "no confirmation", 10000);
        QVERIFY(awaitStill());
        const auto listReloaded = requestArrives(api("/workTicket/list/query"));
        QVERIFY(m_window.click(confirm->center()));
        QTRY_VERIFY_WITH_TIMEOUT(backend().requestsTo(api("/workTicket/close")) == 1, 10000);
        const QByteArray body = lastRequestTo(api("/workTicket/close"))->body;
        QVERIFY2(body.contains("\"orderId\":" + QByteArray::number(m_orderId)), body.constData());
        QCOMPARE(demoAccount().tickets.back().value("orderStatus", std::string()), "2");
        // Back on the list, which shows it closed.
        QTRY_VERIFY_WITH_TIMEOUT(listReloaded(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            isNear(m_window.pixel(QPoint(badgeX, m_ticketRowY)), closedBadgeColour), 10000);
        QVERIFY(!colourBox(m_window.grab(), ticketDotArea, isUnreadRed, 10));
        QVERIFY(awaitStill());
        screenshot(QStringLiteral("e2e-tickets-closed.png"));
        const auto unreadAsked = requestArrives(api("/workTicket/unread/query"));
        QVERIFY(m_window.click(backArrowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(unreadAsked(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!unreadDotOnTheMinePage(), "the unread dot stayed", 10000);
    }

    void theConfigurationDetectionPassesItsChecksAndUploadsTheReport() {
        // The first check asks for a Wi-Fi, mobile or Ethernet link. A walk's own network has its
        // Ethernet card; only a walk that shares a machine's network may find none there.
        const auto kinds = platform::createNetworkInformation()->connectivity();
        using platform::ConnectivityKind;
        if (!e2e::enterPrivateNetwork().isPrivate && !kinds.contains(ConnectivityKind::ethernet) &&
            !kinds.contains(ConnectivityKind::wifi) && !kinds.contains(ConnectivityKind::mobile))
            QSKIP("this machine has no Wi-Fi, mobile or Ethernet link for the first check");
        QVERIFY(awaitStill());
        openPage(mineSettingsRowPoint, logLineArrives(" INFO open setting page"));
        QVERIFY(m_window.scroll(QPoint(187, 400), 20));
        QVERIFY(awaitStill());
        openPage(configurationDetectionRowPoint,
                 logLineArrives(" INFO open environmental detection"));
        if (QTest::currentTestFailed())
            return;
        // Agreeing to send the report fills the box.
        QVERIFY(m_window.click(agreeBoxPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(m_window.pixel(agreeBoxPoint)), 5000);
        // The test opens on top of the consent page, which stays open under it.
        QVERIFY(m_window.click(startDetectionButtonPoint));

        // The four checks against this machine, their summary in the log, and the report.
        for (const char *line :
             {" INFO Normal network connection : true", " INFO No other VPN apps running : true",
              " INFO No other proxy set : true", " INFO Correct DNS configuration : true"})
            QTRY_VERIFY2_WITH_TIMEOUT(log().contains(line), line, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(backend().requestsTo(api("/report/diagLog/upload")) == 1, 20000);
        const vendorsim::JournalEntry upload = *lastRequestTo(api("/report/diagLog/upload"));
        QCOMPARE(upload.partNames(), QStringList{QStringLiteral("file")});
        QCOMPARE(QString::fromUtf8(upload.header("vantoplus-log-name").value_or(QByteArray())),
                 upload.parts[0].fileName);
        QCOMPARE(
            upload.header("vantoplus-log-md5").value_or(QByteArray()),
            QCryptographicHash::hash(upload.parts[0].content, QCryptographicHash::Md5).toHex());
        // Five rows, each with the green mark of "state_ok" once the upload is accepted.
        QTRY_VERIFY2_WITH_TIMEOUT(allChecksShowOk(), "a row does not show state_ok", 20000);
        QVERIFY(awaitStill());
        screenshot(QStringLiteral("e2e-networktest.png"));

        QVERIFY(!log().contains(" INFO close environmental detection"));

        // "Go back" returns to the consent page, its box still ticked; its back arrow then leads
        // to the settings page the check began on.
        const auto testClosed = logLineArrives(" INFO close \n");
        QVERIFY(m_window.click(goBackLinkPoint));
        QTRY_VERIFY_WITH_TIMEOUT(testClosed(), 10000);
        QVERIFY(awaitStill());
        QVERIFY(isPrimaryBlue(m_window.pixel(agreeBoxPoint)));
        QVERIFY(!log().contains(" INFO close environmental detection"));
        screenshot(QStringLiteral("e2e-environmental-after-test.png"));
        const auto checkClosed = logLineArrives(" INFO close environmental detection");
        QVERIFY(m_window.click(backArrowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(checkClosed(), 10000);
        QVERIFY(awaitStill());
        QVERIFY(isWhite(m_window.pixel(configurationDetectionRowEnd)));
        QVERIFY(!log().contains(" INFO close setting page"));
    }

private:
    // Taps `point`, waits until the page shows it is open and for its slide to end.
    void openPage(QPoint point, const std::function<bool()> &opened) {
        QVERIFY(m_window.click(point));
        QTRY_VERIFY_WITH_TIMEOUT(opened(), 10000);
        QVERIFY(awaitStill());
    }

    // Whether a request to `path`, or the log line, has come since the call that made the test.
    std::function<bool()> requestArrives(const QString &path) {
        const int before = backend().requestsTo(path);
        return [this, path, before] { return backend().requestsTo(path) > before; };
    }
    std::function<bool()> logLineArrives(const char *line) {
        const QByteArray wanted(line);
        const qsizetype before = log().count(wanted);
        return [this, wanted, before] { return log().count(wanted) > before; };
    }

    // The window's picture stays the same for a moment: slides and fades have ended.
    bool awaitStill(int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        QImage before = m_window.grab();
        while (timer.elapsed() < timeoutMs) {
            QTest::qWait(300);
            const QImage now = m_window.grab();
            if (now == before)
                return true;
            before = now;
        }
        return false;
    }

    // Qt's own file dialog: the folder typed and entered, then the names, quoted, in the order
    // they are to be attached.
    void pickPicturesInTheFileDialog(const QStringList &names) {
        QVERIFY(m_window.click(addTilePoint));
        QTRY_VERIFY2_WITH_TIMEOUT(m_display.mappedWindowTitled(fileDialogTitle), "no file dialog",
                                  10000);
        const xcb_window_t dialog = m_display.mappedWindowTitled(fileDialogTitle)->id;
        QVERIFY(m_window.type(dialog, picturesPath() + QLatin1Char('/')));
        QVERIFY(m_window.key(dialog, {"Return"}));
        QStringList quoted;
        for (const QString &name : names)
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        QVERIFY(m_window.type(dialog, quoted.join(QLatin1Char(' '))));
        QVERIFY(m_window.key(dialog, {"Return"}));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_display.mappedWindowTitled(fileDialogTitle),
                                  "the file dialog stayed open", 10000);
    }

    [[nodiscard]] bool allChecksShowOk() const {
        const QImage picture = m_window.grab();
        for (int row = 0; row < 5; ++row) {
            const QRect icon(stateIconX - 10, firstStateRowY + row * stateRowHeight - 10, 20, 20);
            if (!colourBox(picture, icon, isStateOkGreen, 40))
                return false;
        }
        return true;
    }

    [[nodiscard]] bool unreadDotOnTheMinePage() const {
        return colourBox(m_window.grab(), mineUnreadDotArea, isMineDotRed, 10).has_value();
    }

    // The finish card's button: the only box in the primary colour on support's side.
    [[nodiscard]] std::optional<QRect> solvedButton() const {
        return colourBox(m_window.grab(), solvedButtonArea, isPrimaryBlueRgb, 100);
    }

    [[nodiscard]] std::optional<vendorsim::JournalEntry> lastRequestTo(const QString &path) {
        const QList<vendorsim::JournalEntry> &journal = backend().journal();
        for (auto entry = journal.crbegin(); entry != journal.crend(); ++entry) {
            if (entry->path == path)
                return *entry;
        }
        return std::nullopt;
    }

    [[nodiscard]] static QString api(const char *path) {
        return QLatin1String(vendorsim::BackendServer::apiPrefix) + QLatin1String(path);
    }
    [[nodiscard]] vendorsim::BackendServer &backend() { return m_walk.standIns().backend(); }
    [[nodiscard]] vendorsim::BackendAccount &demoAccount() {
        return backend().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
    }
    [[nodiscard]] QString picturesPath() const {
        return m_walk.homePath(QStringLiteral("pictures"));
    }
    [[nodiscard]] QString picturePath(const QString &name) const {
        return QDir(picturesPath()).filePath(name);
    }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    [[nodiscard]] QByteArray log() const { return m_window.log(); }

    e2e::Walk m_walk;
    qint64 m_orderId = 0;
    int m_ticketRowY = 0;
    std::optional<QRect> m_solvedButton;
    e2e::XDisplay &m_display = m_walk.display();
    e2e::ProgramWindow &m_window = m_walk.window();
};

QTEST_GUILESS_MAIN(TestSupportEndToEnd)
#include "tst_support_e2e.moc"
