/*
 * Checks the frame's plain value types without a window: enum texts, the stored connect type,
 * equality and hashing, session token limits and elapsed-time wording. The larger cases are
 * tables: QtTest calls the slot ending in _data first, then runs the slot of the same name once
 * per row, where QFETCH reads the columns by their names. The elapsed-time cases depend on the
 * translate hook that initTestCase installs for the whole run, and they measure from a fixed
 * moment, so the date of the run does not matter.
 */
#include "app/frame/accountrecord.h"
#include "app/frame/appenums.h"
#include "app/frame/elapsedtime.h"
#include "app/frame/framehooks.h"
#include "app/frame/sessionvalues.h"
#include "app/frame/speedtesttargetkind.h"
#include "app/frame/themechoice.h"
#include "app/frame/windowshell.h"

#include <QSet>
#include <QtTest>

#include <limits>

using namespace std::chrono;

class TestFrameValues : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Wraps the key in angle brackets instead of translating it, so an expected text such as
        // "59 <minutes>" shows which key was looked up and stays the same in any language.
        app::frameHooks().translate = [](const QString &key) {
            return QStringLiteral("<%1>").arg(key);
        };
    }

    void writesEnumTextForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connect type")
            << app::enumText(app::ConnectType::smart) << "ConnectType.smart";
        QTest::newRow("connect type none")
            << app::enumText(app::ConnectType::none) << "ConnectType.none";
        QTest::newRow("environment")
            << app::enumText(app::EnvironmentType::product) << "EnvironmentType.product";
        // memberName gives the member alone, where enumText puts the type's name and a dot before
        // it.
        QTest::newRow("dns type") << app::memberName(app::DnsType::defaultDns) << "defaultDns";
        QTest::newRow("port type") << app::memberName(app::PortType::custom) << "custom";
        QTest::newRow("language") << app::enumText(app::Languages::malaysian)
                                  << "Languages.malaysian";
        QTest::newRow("login type") << app::memberName(app::LoginType::H5) << "H5";
        QTest::newRow("event level") << app::memberName(app::EventLevel::error) << "error";
        QTest::newRow("reconnect reason") << app::enumText(app::WSReconnectReason::networkRecovery)
                                          << "WSReconnectReason.networkRecovery";
        // A wire name is written in snake case, so it matches neither the member's spelling nor
        // its enumText form.
        QTest::newRow("check-point wire name")
            << app::wireName(app::ExceptionReportType::fetchMaxmindFileFailed)
            << "fetch_maxmind_file_failed";
        QTest::newRow("first check-point")
            << app::wireName(app::ExceptionReportType::iosTunnelAbort) << "ios_tunnel_abort";
        // A state is built from its number, and the log words do not follow one pattern: 4 gives
        // "reloading" but 0 gives "disconnect".
        QTest::newRow("connection state name") << app::ConnectionState(4).logName() << "reloading";
        QTest::newRow("disconnected name") << app::ConnectionState(0).logName() << "disconnect";
        // Joining the platforms into one text lets a single comparison hold both the set of
        // platforms and their order.
        QStringList platforms;
        for (const app::NotificationPlatform platform : app::notificationPlatforms)
            platforms << app::enumText(platform);
        QTest::newRow("notification platforms")
            << platforms.join(u',')
            << "NotificationPlatform.android,NotificationPlatform.macos,NotificationPlatform."
               "windows";
    }
    void writesEnumTextForms() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void readsTheStoredConnectType_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<app::ConnectType>("expected");
        QTest::newRow("smart") << "ConnectType.smart" << app::ConnectType::smart;
        QTest::newRow("location") << "ConnectType.location" << app::ConnectType::location;
        QTest::newRow("strategy") << "ConnectType.strategy" << app::ConnectType::strategy;
        // Reading is not the exact reverse of writing: enumText writes none as "ConnectType.none",
        // yet that text reads back as smart. Smart is also the answer for text without the type
        // prefix and for empty text, so a caller gets a usable type from each of them.
        QTest::newRow("none reads as smart") << "ConnectType.none" << app::ConnectType::smart;
        QTest::newRow("member name alone") << "location" << app::ConnectType::smart;
        QTest::newRow("empty") << "" << app::ConnectType::smart;
    }
    void readsTheStoredConnectType() {
        QFETCH(QString, stored);
        QFETCH(app::ConnectType, expected);
        QCOMPARE(app::connectTypeFromStoredText(stored), expected);
    }

    void parsesMemberNames() {
        QCOMPARE(app::enumFromMemberName<app::PortType>(QStringLiteral("random")),
                 app::PortType::random);
        // The member is spelled defaultDns, so "default" matches nothing and the answer is an
        // empty optional rather than a fallback member.
        QCOMPARE(app::enumFromMemberName<app::DnsType>(QStringLiteral("default")), std::nullopt);
        QCOMPARE(app::severity(app::WSLogLevel::trace), 1000);
        QCOMPARE(app::severity(app::WSLogLevel::error), 5000);
    }

    void comparesValueClassesByValue() {
        QCOMPARE(app::SignState(QStringLiteral("signIn")), app::SignState::signIn());
        QVERIFY(app::SignState::offLine() != app::SignState::signOut());
        QCOMPARE(app::TokenState(true), app::TokenState(true));
        QCOMPARE(app::SpeedTestTargetKind::url(), app::SpeedTestTargetKind::url());
        QVERIFY(app::SpeedTestTargetKind::url() != app::SpeedTestTargetKind::location());
        // Only the mode takes part in equality; the two texts differ here and the choices still
        // compare equal. The hashes must then agree too, or a hashed container could hold both.
        const app::ThemeChoice dark(app::ThemeMode::dark, "a", "b");
        const app::ThemeChoice relabelled(app::ThemeMode::dark, "c", "d");
        QCOMPARE(dark, relabelled);
        QCOMPARE(qHash(dark), qHash(relabelled));
        // The set drops the second state only if equality and qHash agree on the value, so the
        // size of 1 checks both together.
        const QSet<app::ConnectionState> states = {app::ConnectionState(2),
                                                   app::ConnectionState(2)};
        QCOMPARE(states.size(), 1);
    }

    // A token becomes the x-token header: it is taken at its bounds and refused one past them.
    void sessionTokensAreOneToMaxVisibleAsciiCharacters_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("taken");
        QTest::newRow("8,192 characters") << QString(8192, u'a') << true;
        // Visible ASCII runs from "!" (0x21) to "~" (0x7E). The space (0x20) and DEL (0x7F) rows
        // below lie one step outside either end.
        QTest::newRow("the first and last visible characters") << QStringLiteral("!a~") << true;
        QTest::newRow("one character") << QStringLiteral("x") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("8,193 characters") << QString(8193, u'a') << false;
        QTest::newRow("DEL") << QStringLiteral("ab") + QChar(0x7f) << false;
        QTest::newRow("non-ASCII") << QStringLiteral("abé") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("LF") << QStringLiteral("a\n") << false;
    }
    void sessionTokensAreOneToMaxVisibleAsciiCharacters() {
        QFETCH(QString, token);
        QFETCH(bool, taken);
        // An empty optional means the token is taken; otherwise it holds the text of the refusal.
        const std::optional<QString> refusal = app::sessionTokenRefusal(token);
        QCOMPARE(!refusal.has_value(), taken);
        // A refusal must not quote the token, which could then end up wherever the message is
        // shown. Tokens of up to three characters are left out, because so short a text could
        // occur in the wording by chance.
        if (refusal && token.size() > 3)
            QVERIFY(!refusal->contains(token));
    }

    void formatsElapsedTime_data() {
        QTest::addColumn<qint64>("agoSeconds");
        QTest::addColumn<QString>("expected");
        const qint64 minute = 60, hour = 3600, day = 86400;
        // A negative age puts the moment after now, and the answer stays at zero minutes instead
        // of going negative.
        QTest::newRow("future moment") << -hour << "0 <minutes>";
        QTest::newRow("under a minute") << qint64(59) << "0 <minutes>";
        QTest::newRow("59 minutes") << 59 * minute << "59 <minutes>";
        // Units are cut down, not rounded: 61 minutes is 1 hour, and 23 hours 59 minutes is still
        // 23 hours.
        QTest::newRow("61 minutes") << 61 * minute << "1 <hours>";
        QTest::newRow("23 hours") << 23 * hour + 59 * minute << "23 <hours>";
        QTest::newRow("29 days") << 29 * day << "29 <days>";
        QTest::newRow("30 days") << 30 * day << "1 <months>";
        // A month counts as 30 days and a year as 365, so 364 / 30 gives 12 months just before the
        // year begins, and 800 / 365 gives 2 years.
        QTest::newRow("364 days") << 364 * day << "12 <months>";
        QTest::newRow("365 days") << 365 * day << "1 <years>";
        QTest::newRow("800 days") << 800 * day << "2 <years>";
    }
    void formatsElapsedTime() {
        QFETCH(qint64, agoSeconds);
        QFETCH(QString, expected);
        const auto now = system_clock::time_point(milliseconds(1'700'000'000'123));
        const qint64 moment =
            duration_cast<milliseconds>((now - seconds(agoSeconds)).time_since_epoch()).count();
        QCOMPARE(app::formatElapsedTime(moment, now), expected);
    }

    // A device's clock may answer any number of milliseconds.
    void elapsedTimeOfAnyMomentIsBounded_data() {
        QTest::addColumn<qint64>("moment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("largest moment") << std::numeric_limits<qint64>::max() << "0 <minutes>";
        // A clock that counts nanoseconds in 64 bits ends about 9.2e12 milliseconds after 1970, so
        // converting this value directly would overflow. It has to read as a future moment.
        QTest::newRow("past the clock's range") << qint64(1e16) << "0 <minutes>";
        // Moments before 1970 count as 1970 itself: now is 1,700,000,000 seconds later, which is
        // 19,675 whole days, and 19,675 / 365 gives 53.
        QTest::newRow("smallest moment") << std::numeric_limits<qint64>::min() << "53 <years>";
        QTest::newRow("before 1970") << qint64(-1e13) << "53 <years>";
    }
    void elapsedTimeOfAnyMomentIsBounded() {
        QFETCH(qint64, moment);
        QFETCH(QString, expected);
        const auto now = system_clock::time_point(milliseconds(1'700'000'000'123));
        QCOMPARE(app::formatElapsedTime(moment, now), expected);
    }
};

// Nothing is drawn, so a core application is enough and the run needs no display.
QTEST_GUILESS_MAIN(TestFrameValues)
#include "tst_framevalues.moc"
