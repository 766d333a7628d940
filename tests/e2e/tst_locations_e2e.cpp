// Choosing how traffic goes, as a user walks it with a stored session: the home page's mode card
// opens the connect-mode page, a location chosen there comes back to the home page and into the
// configuration the service receives, and the rules tab shows the account's stored rule.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using e2e::connectButtonCentre;
using e2e::contents;
using e2e::inOrder;

namespace {

// The home page's mode card: 64 high, 20 above the 56-high bottom bar (HomePage.qml).
constexpr QPoint modeCardPoint(187, 592);
// The connect-mode page's rules tab in its 56-high title bar (ConnectModePage.qml).
constexpr QPoint rulesTabPoint(237, 28);
// The page's back arrow at the title bar's left end.
constexpr QPoint backPoint(24, 28);
// The location tab (LocationTabView.qml): the smart row's outline on its left edge, then the first
// card of each group below it; the groups sort Asia (Tokyo) before Europe (Frankfurt).
constexpr QPoint smartRowOutlinePoint(16, 132);
constexpr QPoint tokyoRowPoint(187, 238);
constexpr QPoint tokyoRowOutlinePoint(16, 238);
constexpr QPoint frankfurtRowPoint(187, 342);
// The rules tab (RulesTabView.qml): the first rule's card under the "All Rules" header, its left
// edge, and where a second card would start.
constexpr QPoint ruleCardPoint(300, 150);
constexpr QPoint ruleCardLeftEdge(17, 150);
constexpr QPoint secondRulePoint(300, 232);
// The home page below its connect button: the mode card and the bottom bar.
constexpr QRect homeLowerPart(0, 540, 375, 160);
// The confirm button (the rules tab's apply button in its place), 40 high and 14 above the window's
// bottom edge, beside its caption.
constexpr QPoint confirmPoint(40, 665);

// A card's flag, country and city, without its outline and the arrow the home page adds.
QRect cardFace(QPoint centre) {
    return QRect(centre.x() - 160, centre.y() - 26, 240, 52);
}

// The share of pixels in which two pictures of one size differ.
double differingShare(const QImage &first, const QImage &second) {
    if (first.size() != second.size() || first.isNull())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x)
            differing += first.pixel(x, y) == second.pixel(x, y) ? 0 : 1;
    }
    return double(differing) / double(qint64(first.width()) * first.height());
}

// The stored locations are kept as JSON text.
QJsonValue storedJson(const QJsonObject &preferences, const char *key) {
    const QByteArray text = preferences.value(QLatin1String(key)).toString().toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
    return document.array().at(0);
}

} // namespace

class TestLocationsEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        m_configCopy = m_walk.homePath(QStringLiteral("accepted-configuration.json"));
        m_walk.environment().insert(QStringLiteral("PLIMOX_QUENDRAL_CONFIG_COPY"), m_configCopy);
        E2E_START_TO_HOME(m_walk);
        QTRY_VERIFY_WITH_TIMEOUT(isFace(e2e::ConnectFace::idle), 10000);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    // Each step starts where the one before it ended: after a failed step the walk stops (and
    // ends its program well within its time), leaving the window's picture for the person
    // reading the failure.
    void init() {
        if (m_stopped)
            QSKIP("an earlier step of the walk failed");
    }
    void cleanup() {
        if (!QTest::currentTestFailed())
            return;
        m_stopped = true;
        m_walk.screenshot(QStringLiteral("e2e-locations-failed-%1.png")
                              .arg(QLatin1String(QTest::currentTestFunction())));
    }

    void theModeCardOpensTheLocationTab() {
        QVERIFY(click(modeCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open off point list"), 10000);
        QVERIFY(log().contains(" INFO to locations view"));
        QVERIFY(log().contains(" INFO open select line"));
        // The groups came in place of the placeholders once the confirm button is enabled, and
        // the page has slid in once the smart row's outline stands at the left margin.
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(confirmPoint), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(smartRowOutlinePoint), 5000);
        QVERIFY(requestsTo("/c-end/drop-off-points/get") >= 1);
        QVERIFY(!isPrimaryBlue(tokyoRowOutlinePoint));
        // The flags' places fill in after the texts.
        QTRY_VERIFY_WITH_TIMEOUT(isStill(), 5000);
        m_tokyoFace = m_walk.window().grab().copy(cardFace(tokyoRowPoint));
        m_frankfurtFace = m_walk.window().grab().copy(cardFace(frankfurtRowPoint));
        QVERIFY(differingShare(m_tokyoFace, m_frankfurtFace) > 0.01);
    }

    void choosingALocationAndConfirmingShowsItOnTheHomePage() {
        QVERIFY(click(tokyoRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(tokyoRowOutlinePoint), 5000);
        QVERIFY(!isPrimaryBlue(smartRowOutlinePoint));
        screenshot(QStringLiteral("e2e-connectmode-locations.png"));

        m_beforeConfirm = transcript().size();
        QVERIFY(click(confirmPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO back to home view"), 10000);
        // The home page's card shows the chosen location as its row showed it.
        QTRY_VERIFY_WITH_TIMEOUT(differingShare(homeCardFace(), m_tokyoFace) < 0.02, 10000);
        QVERIFY(differingShare(homeCardFace(), m_frankfurtFace) > 0.01);

        const QJsonObject stored = m_walk.storedPreferences();
        QCOMPARE(stored.value(QLatin1String("connect_type_key")).toString(),
                 QStringLiteral("ConnectType.location"));
        QCOMPARE(storedJson(stored, "selected_location_key")[QLatin1String("QNodeCode")].toString(),
                 QStringLiteral("jp-tyo-1"));
        const QJsonArray recent = storedJson(stored, "recent_location_key").toArray();
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent.at(0)[QLatin1String("QNodeCode")].toString(), QStringLiteral("jp-tyo-1"));
    }

    // A type chosen while disconnected starts the connection at once.
    void theChoiceConnectsWithTheLocationsConfiguration() {
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success")},
                    m_beforeConfirm),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isFace(e2e::ConnectFace::connected), 10000);
        QVERIFY(differingShare(homeCardFace(), m_tokyoFace) < 0.02);
        screenshot(QStringLiteral("e2e-home-location.png"));

        const QJsonObject config = QJsonDocument::fromJson(contents(m_configCopy)).object();
        QVERIFY2(!config.isEmpty(), "the service kept no configuration");
        // The default entry's proxy leaves through the chosen location.
        const QJsonArray proxies = config.value(QLatin1String("proxies")).toArray();
        QCOMPARE(proxies.size(), 1);
        const QJsonObject proxy = proxies.at(0).toObject();
        QCOMPARE(proxy.value(QLatin1String("source_name")).toString(), QStringLiteral("jp-tyo-1"));
        QCOMPARE(proxy.value(QLatin1String("router_name")).toString(),
                 QStringLiteral("router-as-1"));
        QCOMPARE(proxy.value(QLatin1String("outbound")).toString(), QStringLiteral("127.0.0.1"));
        // A location connect takes neither the account's rules nor the country rules: only the
        // company's rule and the final match.
        QCOMPARE(config.value(QLatin1String("rules")).toArray(),
                 QJsonArray({QStringLiteral("DOMAIN-SUFFIX,corp.example,DIRECT"),
                             QStringLiteral("MATCH,PROXY")}));
    }

    void theRulesTabShowsTheStoredRule() {
        const int fetched = requestsTo("/v1/clientUser/rules/get");
        QVERIFY(click(modeCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromUtf8(log()).count(QStringLiteral(" INFO open off point list")) == 2,
            10000);
        // Reopened, the chosen location is marked in the recent group, which comes first.
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(confirmPoint), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(isPrimaryBlue(tokyoRowOutlinePoint), 5000);
        QVERIFY(!isPrimaryBlue(smartRowOutlinePoint));
        QTRY_VERIFY_WITH_TIMEOUT(isStill(), 5000);
        QVERIFY(differingShare(m_walk.window().grab().copy(cardFace(tokyoRowPoint)), m_tokyoFace) <
                0.02);

        QVERIFY(click(rulesTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/v1/clientUser/rules/get") > fetched, 10000);
        // The account's one rule on its card, and no second card under it; the tab has slid in
        // once the card starts at the left margin.
        QTRY_VERIFY_WITH_TIMEOUT(isCard(ruleCardPoint) && isCard(ruleCardLeftEdge) &&
                                     !isCard(ruleCardLeftEdge - QPoint(2, 0)),
                                 10000);
        QVERIFY(!isCard(secondRulePoint));
        QVERIFY(isPrimaryBlue(confirmPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isStill(), 5000);
        screenshot(QStringLiteral("e2e-connectmode-rules.png"));

        QVERIFY(click(backPoint));
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromUtf8(log()).count(QStringLiteral(" INFO back to home view")) == 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(differingShare(homeCardFace(), m_tokyoFace) < 0.02, 10000);
        // The page stack takes no clicks until its slide has ended; the connected face keeps
        // moving, so only the still lower part of the home page tells.
        QTRY_VERIFY_WITH_TIMEOUT(isStill(homeLowerPart), 5000);
    }

    void stoppingEndsTheConnection() {
        const qsizetype before = transcript().size();
        QVERIFY(click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("control 129"), QStringLiteral("sent 129|success")}, before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO stop connect finish"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isFace(e2e::ConnectFace::idle), 10000);
    }

private:
    [[nodiscard]] QString transcriptPath() const { return m_walk.transcriptPath(); }
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    [[nodiscard]] int requestsTo(const char *path) {
        return m_walk.standIns().backend().requestsTo(
            QLatin1String(vendorsim::BackendServer::apiPrefix) + QLatin1String(path));
    }
    bool click(QPoint point) { return m_walk.window().click(point); }
    bool isPrimaryBlue(QPoint point) { return e2e::isPrimaryBlue(m_walk.window().pixel(point)); }
    // The cards are pure white on the light theme's slightly grey page.
    bool isCard(QPoint point) { return m_walk.window().pixel(point) == 0xffffffU; }
    bool isFace(e2e::ConnectFace face) { return e2e::connectFace(m_walk.window()) == face; }
    // The window shows the same picture twice in a row: no slide or fade is under way.
    bool isStill(QRect part = QRect(QPoint(0, 0), e2e::ProgramWindow::windowSize)) {
        const QImage before = m_walk.window().grab().copy(part);
        QTest::qWait(150);
        return !before.isNull() && m_walk.window().grab().copy(part) == before;
    }
    QImage homeCardFace() { return m_walk.window().grab().copy(cardFace(modeCardPoint)); }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }

    e2e::Walk m_walk;
    QString m_configCopy;
    qsizetype m_beforeConfirm = 0;
    bool m_stopped = false;
    QImage m_tokyoFace;
    QImage m_frankfurtFace;
};

QTEST_GUILESS_MAIN(TestLocationsEndToEnd)
#include "tst_locations_e2e.moc"
