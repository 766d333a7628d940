/*
 * Tests the input checks for custom routing rules and the exchange of those rules with a simulated
 * backend. Tests of the exchange put rules straight into the demo account, run a fetch, save or
 * migration, and then read the server's journal to see what was posted. CustomRuleSync gets its
 * exit locations from a fixed list with one online and one offline entry, which decides which
 * rules are shown and which are hidden but must survive a save. Server, preferences, session and
 * recorded notices are shared by all tests, so they are reset before each one, which also signs
 * the user out; tests that need an account sign in first.
 */
#include "tests/locations/locationstestenv.h"

#include "app/locations/customrules.h"

#include <QCoreApplication>
#include <QTest>

using app::CustomRule;
using app::DropOffPoint;
using app::RuleType;
using locationstest::awaitTask;
using locationstest::shown;
using nlohmann::ordered_json;

// QTest::addColumn and QFETCH carry values through QVariant, which needs the enum known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(RuleType)

namespace {

const QString rulesGetPath = QStringLiteral("/vantoClient/api/v1/clientUser/rules/get");
const QString rulesEditPath = QStringLiteral("/vantoClient/api/v1/clientUser/rules/edit");

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Returns a reference into the server, so assigning to customRules changes what the next fetch
// receives, and reading it shows what the backend has stored.
vendorsim::BackendAccount &demoAccount() {
    return server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

DropOffPoint location(const char *code, const char *city, bool online = true) {
    DropOffPoint point;
    point.QNodeCode = QString::fromLatin1(code);
    point.city = QString::fromLatin1(city);
    point.outBound = QStringLiteral("192.0.2.1");
    point.status = online ? QStringLiteral("online") : QStringLiteral("offline");
    return point;
}

// One test compares a posted rule with this whole object, so each field set here has to survive
// fetching and saving unchanged.
ordered_json rule(const char *zone, const char *description) {
    ordered_json json = ordered_json::object();
    json["accelerateZone"] = zone;
    json["description"] = description;
    json["ruleType"] = "Domain";
    json["city"] = "City";
    return json;
}

// The exit locations the rules are judged against: one online, one offline.
QCoro::Task<QList<DropOffPoint>> fixedLocations() {
    QList<DropOffPoint> list{location("de-fra", "Frankfurt"), location("jp-tyo", "Tokyo", false)};
    co_return list;
}

// Strings come back without JSON quotes. Other values are given as their JSON text, such as 5 as
// "5", where get<std::string>() would throw.
QString textOf(const ordered_json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Matches the path exactly and keeps the order in which the requests arrived.
QList<vendorsim::JournalEntry> requestsTo(const QString &path) {
    QList<vendorsim::JournalEntry> found;
    for (const auto &entry : server().journal()) {
        if (entry.path == path)
            found.append(entry);
    }
    return found;
}

ordered_json postedRules() {
    const auto posts = requestsTo(rulesEditPath);
    // Anything but exactly one edit request yields a null value, whose size is 0. A missing or
    // doubled save therefore fails the size checks of the callers instead of being read as a good
    // one.
    if (posts.size() != 1)
        return ordered_json();
    return ordered_json::parse(posts.first().body.toStdString()).value("ruleArr", ordered_json());
}

} // namespace

class TestCustomRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { locationstest::setUpServices(); }
    void init() {
        locationstest::resetServices();
        // resetServices leaves the account's rules alone, so they are emptied here. Otherwise one
        // test's rules would be fetched by the next.
        demoAccount().customRules = ordered_json::array();
    }

    void domainCheck_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("two labels, long first") << "example.com" << true;
        QTest::newRow("scheme in mixed case, port and path")
            << "HtTpS://example.com:8443/a/b?x=1" << true;
        QTest::newRow("ftps scheme") << "ftps://files.example.org" << true;
        QTest::newRow("www host") << "www.example.co" << true;
        QTest::newRow("three labels with short first") << "a.b.com" << true;
        // The length of the first label matters only when there are two labels: "ab.com" and
        // "a.com" are refused while "a.b.com" passes.
        QTest::newRow("two labels, first of two") << "ab.com" << false;
        QTest::newRow("two labels, first of one") << "a.com" << false;
        QTest::newRow("single label") << "localhost" << false;
        QTest::newRow("one letter top label") << "example.c" << false;
        QTest::newRow("seven letter top label") << "example.abcdefg" << false;
        QTest::newRow("trailing dot") << "example.com." << false;
        QTest::newRow("underscore in host") << "exa_mple.com" << false;
        // The check must cover the whole text. A regular expression ending in "$" also matches
        // before a final line break and would accept this row.
        QTest::newRow("trailing line break") << "example.com\n" << false;
        QTest::newRow("empty") << "" << false;
    }
    void domainCheck() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(app::locations::isValidDomain(text), valid);
    }

    void networkCheck_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Both ends of the mask range, 32 and 0, are accepted; 33 is the first value past it.
        QTest::newRow("host mask") << "10.1.2.3/32" << true;
        QTest::newRow("zero mask") << "10.0.0.0/0" << true;
        QTest::newRow("mask 33") << "10.1.2.3/33" << false;
        // An address alone is not enough: the mask is required, even for a single host.
        QTest::newRow("no mask") << "10.1.2.3" << false;
        QTest::newRow("two masks") << "10.1.2.3/8/1" << false;
        QTest::newRow("octet 256") << "10.1.2.256/8" << false;
        QTest::newRow("fractional mask") << "10.1.2.3/8.5" << false;
        QTest::newRow("three octets") << "10.1.2/8" << false;
        QTest::newRow("empty") << "" << false;
    }
    void networkCheck() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(app::locations::isValidCidr(text), valid);
    }

    // The text is judged before the location, and the error name depends on the rule type. An
    // empty expected error means the input is accepted.
    void firstFailingCheckNamesTheError_data() {
        QTest::addColumn<RuleType>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasLocation");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty domain") << RuleType::domain << "" << true << "domainIsInvalid";
        QTest::newRow("empty keyword") << RuleType::domainKeyword << "" << true << "pleaseInput";
        QTest::newRow("empty network")
            << RuleType::ip << "" << true << "iPAddressMusContainSubnetMasks";
        // Keywords are not trimmed: a single blank is a keyword, while the empty text is refused.
        QTest::newRow("keyword as typed") << RuleType::domainKeyword << " " << true << "";
        QTest::newRow("no location")
            << RuleType::domainKeyword << "video" << false << "mustChosenOneOffPoint";
        // Every rule value is one field of the core's rule line.
        QTest::newRow("keyword with a field separator")
            << RuleType::domainKeyword << "a,DIRECT" << true << "pleaseInput";
        QTest::newRow("keyword with a semicolon")
            << RuleType::domainKeyword << "a;b" << true << "pleaseInput";
        // A line break would end the rule line, and "MATCH,DIRECT" would then stand as a line of
        // its own.
        QTest::newRow("keyword with a line break")
            << RuleType::domainKeyword << "video\nMATCH,DIRECT" << true << "pleaseInput";
        QTest::newRow("keyword with a carriage return")
            << RuleType::domainKeyword << "video\rx" << true << "pleaseInput";
        // U+2029 separates paragraphs in Unicode, so looking for "\n" and "\r" alone would let
        // this keyword through.
        QTest::newRow("keyword with a paragraph separator")
            << RuleType::domainKeyword << QStringLiteral("video\u2029x") << true << "pleaseInput";
        // The host here is valid and a path is allowed, as the row with "/a?b=1" shows. It is the
        // comma that gets the text refused, under the domain's own error name.
        QTest::newRow("domain with a comma in its path")
            << RuleType::domain << "example.com/a,DIRECT" << true << "domainIsInvalid";
        QTest::newRow("domain with a semicolon in its path")
            << RuleType::domain << "example.com/a;b" << true << "domainIsInvalid";
        QTest::newRow("domain with a path")
            << RuleType::domain << "example.com/a?b=1" << true << "";
        // Both checks would fail here, and the one for the text is reported.
        QTest::newRow("bad text before no location")
            << RuleType::domain << "x" << false << "domainIsInvalid";
    }
    void firstFailingCheckNamesTheError() {
        QFETCH(RuleType, type);
        QFETCH(QString, text);
        QFETCH(bool, hasLocation);
        QFETCH(QString, error);
        QCOMPARE(app::locations::ruleInputError(type, text, hasLocation).value_or(QString()),
                 error);
    }

    void validatedInputBecomesAStoredRule() {
        const auto built = app::locations::validateRuleInput(
            RuleType::ip, QStringLiteral("10.0.0.0/8"), location("de-fra", "Frankfurt"));
        QVERIFY(built);
        // The rule stores the type as display text, not as the core's name. "IP/IP section" must
        // be turned back into the enum before coreRuleType can give "IP-CIDR".
        QCOMPARE(built->ruleType, std::optional<QString>(QStringLiteral("IP/IP section")));
        QCOMPARE(built->accelerateZone, std::optional<QString>(QStringLiteral("de-fra")));
        QCOMPARE(built->city, std::optional<QString>(QStringLiteral("Frankfurt")));
        QCOMPARE(app::locations::coreRuleType(*app::locations::ruleTypeFromText(*built->ruleType)),
                 QStringLiteral("IP-CIDR"));
        QVERIFY(shown().notices.isEmpty());

        // A refused input returns nothing and raises one notice. The text and the location are
        // both bad here, but only the first error is shown.
        QVERIFY(!app::locations::validateRuleInput(RuleType::domain, QStringLiteral("nope"),
                                                   std::nullopt));
        QCOMPARE(shown().notices.size(), 1);
        QCOMPARE(shown().notices.first().title, QStringLiteral("error"));
        QCOMPARE(shown().notices.first().content, QStringLiteral("domainIsInvalid"));
        // Type names are matched with their case: stored rules spell this one "Domain".
        QVERIFY(!app::locations::ruleTypeFromText(QStringLiteral("domain")));
    }

    void savingKeepsTheRulesOfHiddenLocations() {
        locationstest::signIn();
        // The three rules are one at an offline location, one at an online location and one at a
        // location not in the list. Only the middle one may show up in lastFetched.
        demoAccount().customRules =
            ordered_json::array({rule("jp-tyo", "offline.example"), rule("de-fra", "shown.example"),
                                 rule("gone", "unknown.example")});
        app::locations::CustomRuleSync sync(fixedLocations);
        // The fetch has to come first: it marks the list as known and sorts out the hidden rules
        // that the later save adds again.
        QCoro::waitFor(sync.fetchCustomRules());
        QVERIFY(sync.isKnown());
        QCOMPARE(sync.lastFetched().size(), 1);
        QCOMPARE(sync.lastFetched().first().description,
                 std::optional<QString>(QStringLiteral("shown.example")));

        QList<CustomRule> edited = sync.lastFetched();
        edited.first().description = QStringLiteral("edited.example");
        QVERIFY(awaitTask(sync.saveRules(edited)));

        const ordered_json posted = postedRules();
        QCOMPARE(posted.size(), std::size_t(3));
        // Shown rules are posted first, then the hidden ones in their server order. So offline,
        // shown, unknown goes back as edited, offline, unknown.
        QCOMPARE(textOf(posted[0]["description"]), QStringLiteral("edited.example"));
        QCOMPARE(textOf(posted[1]["description"]), QStringLiteral("offline.example"));
        QCOMPARE(textOf(posted[2]["description"]), QStringLiteral("unknown.example"));
    }

    void deletingEveryShownRuleStillKeepsTheHiddenOnes() {
        locationstest::signIn();
        demoAccount().customRules =
            ordered_json::array({rule("jp-tyo", "offline.example"), rule("de-fra", "a.example")});
        app::locations::CustomRuleSync sync(fixedLocations);
        QCoro::waitFor(sync.fetchCustomRules());
        // The empty list means that the user removed every visible rule. The save still sends a
        // request, and it carries just the hidden rule.
        QVERIFY(awaitTask(sync.saveRules({})));
        QVERIFY(postedRules() == ordered_json::array({rule("jp-tyo", "offline.example")}));
    }

    void failedFetchLeavesTheListUnknownAndUnsaveable() {
        locationstest::signIn();
        demoAccount().customRules = ordered_json::array({rule("de-fra", "a.example")});
        // The fault makes the rules request answer with an error, so the sync can't tell an empty
        // list from one it failed to read.
        server().setFault(rulesGetPath, vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                                     QStringLiteral("down")));
        app::locations::CustomRuleSync sync(fixedLocations);
        QCoro::waitFor(sync.fetchCustomRules());

        QVERIFY(!sync.isKnown());
        QVERIFY(!sync.canChangeRules());
        QVERIFY(sync.lastFetched().isEmpty());
        QCOMPARE(shown().toasts.size(), 1);
        // Saving replaces the list on the server, so posting after a failed fetch would wipe rules
        // nobody has seen. The save is refused before a request goes out, and the account keeps
        // its one rule.
        QVERIFY(!awaitTask(sync.saveRules({})));
        QVERIFY(requestsTo(rulesEditPath).isEmpty());
        QCOMPARE(demoAccount().customRules.size(), std::size_t(1));
    }

    // init has signed the user out, so the fetch must return without sending a request.
    void signedOutFetchChangesNothing() {
        app::locations::CustomRuleSync sync(fixedLocations);
        QCoro::waitFor(sync.fetchCustomRules());
        QVERIFY(!sync.isKnown());
        QVERIFY(server().journal().isEmpty());
    }

    // Runs the migration three times: with the server's list unreadable, with it readable, and
    // with nothing left to migrate.
    void migrationAppendsLocalRulesOnceAndNeverOverAnUnreadList() {
        locationstest::signIn();
        demoAccount().customRules = ordered_json::array({rule("de-fra", "server.example")});
        // This location is offline in the fixed list, yet its rule is migrated all the same.
        ordered_json point = app::toJson(location("jp-tyo", "Tokyo"));
        ordered_json item = ordered_json::object();
        item["type"] = "Domain Keyword";
        item["desc"] = "video";
        item["point"] = point;
        const QString key = app::locations::localRulesKey();
        // The key ends in the account's uuid, so each account has its own local list. This is why
        // signing in comes first.
        QCOMPARE(key, QStringLiteral("strategy_list_key_") +
                          QString::fromLatin1(vendorsim::BackendServer::demoUuid));
        app::preferenceStore().put(key, QString::fromStdString(ordered_json::array({item}).dump()));
        app::locations::CustomRuleSync sync(fixedLocations);

        server().setFault(rulesGetPath, vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                                     QStringLiteral("down")));
        // Without the server's rules there is nothing to append to, so nothing is posted and the
        // local list stays for a later attempt.
        QVERIFY(!awaitTask(sync.migrateLocalRules()));
        QVERIFY(requestsTo(rulesEditPath).isEmpty());
        QCOMPARE(app::locations::loadLocalRules().size(), 1);

        server().clearFaults();
        QVERIFY(awaitTask(sync.migrateLocalRules()));
        // The failed attempt posted nothing, so the single edit request found here belongs to the
        // second run.
        const ordered_json posted = postedRules();
        QCOMPARE(posted.size(), std::size_t(2));
        QCOMPARE(textOf(posted[0]["description"]), QStringLiteral("server.example"));
        // The local fields are renamed on the way: the point's code becomes accelerateZone and its
        // city becomes city, while type becomes ruleType.
        QCOMPARE(textOf(posted[1]["accelerateZone"]), QStringLiteral("jp-tyo"));
        QCOMPARE(textOf(posted[1]["ruleType"]), QStringLiteral("Domain Keyword"));
        QCOMPARE(textOf(posted[1]["city"]), QStringLiteral("Tokyo"));
        QVERIFY(app::locations::loadLocalRules().isEmpty());

        // Clearing the journal leaves only the third run to be judged. With the local list empty
        // it returns false without even fetching.
        server().clearJournal();
        QVERIFY(!awaitTask(sync.migrateLocalRules()));
        QVERIFY(server().journal().isEmpty());
    }

    // Entries without an exit location or a type name no rule: they are left out, the others
    // still reach the backend and the cache is emptied.
    void migrationSkipsLocalEntriesWithoutLocationOrType() {
        locationstest::signIn();
        demoAccount().customRules = ordered_json::array();
        ordered_json good = ordered_json::object();
        good["type"] = "Domain";
        good["desc"] = "kept.example";
        good["point"] = app::toJson(location("jp-tyo", "Tokyo"));
        // Each bad entry is a copy of the good one with one thing wrong, so that defect alone
        // explains why it is left out.
        ordered_json withoutPoint = good;
        withoutPoint.erase("point");
        ordered_json nullPoint = good;
        // A point that is present but null has to be treated like a missing one.
        nullPoint["point"] = nullptr;
        ordered_json withoutType = good;
        withoutType.erase("type");
        const QString key = app::locations::localRulesKey();
        // The good entry stands between bad ones, so stopping at the first bad entry would lose
        // it.
        app::preferenceStore().put(
            key, QString::fromStdString(
                     ordered_json::array({withoutPoint, good, nullPoint, withoutType}).dump()));
        app::locations::CustomRuleSync sync(fixedLocations);
        QVERIFY(awaitTask(sync.migrateLocalRules()));
        const ordered_json posted = postedRules();
        QCOMPARE(posted.size(), std::size_t(1));
        QCOMPARE(textOf(posted[0]["description"]), QStringLiteral("kept.example"));
        QCOMPARE(textOf(posted[0]["accelerateZone"]), QStringLiteral("jp-tyo"));
        QVERIFY(app::locations::loadLocalRules().isEmpty());

        app::StrategyItem built;
        built.type = QStringLiteral("Domain");
        built.desc = QStringLiteral("built.example");
        // A StrategyItem built in code, not read from JSON, is held to the same rule: without a
        // point it gives no custom rule.
        QVERIFY(!app::locations::customRuleOf(built));
    }

    void saveSendsTheDeviceAndTheListInItsOrder() {
        locationstest::signIn();
        app::locations::locationHooks().deviceName = [] { return QStringLiteral("desk-7"); };
        CustomRule first;
        first.description = QStringLiteral("b.example");
        CustomRule second;
        second.description = QStringLiteral("a.example");
        // Called without a CustomRuleSync, this posts the given list as it is, with no fetch
        // before it and no hidden rules added.
        QVERIFY(awaitTask(app::locations::saveCustomRules({first, second})));
        const auto posts = requestsTo(rulesEditPath);
        QCOMPARE(posts.size(), 1);
        const ordered_json body = ordered_json::parse(posts.first().body.toStdString());
        QCOMPARE(textOf(body["deviceName"]), QStringLiteral("desk-7"));
        QVERIFY(!textOf(body["deviceCode"]).isEmpty());
        // "b" before "a" would be swapped if the list were sorted on the way.
        QCOMPARE(textOf(body["ruleArr"][0]["description"]), QStringLiteral("b.example"));
        QCOMPARE(textOf(body["ruleArr"][1]["description"]), QStringLiteral("a.example"));
        // resetServices does not touch this hook, so it is emptied here to keep the device name
        // out of other tests.
        app::locations::locationHooks().deviceName = {};
    }
};

// A main of its own leaves room to prepare the environment before the application object exists,
// which the QTEST macros give no place for.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestCustomRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_customrules.moc"
