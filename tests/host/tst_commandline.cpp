/*
 * Checks how a command line becomes the argument list that the host works with: UTF-16 to UTF-8
 * conversion, decoding of raw argument bytes, and splitting of a single Windows-style line. The
 * conversion and splitting tests are table-driven, with a _data slot that fills the rows for the
 * slot of the same base name. The others hand host::commandLineArguments a callable with a
 * prepared result, or read the running process's own arguments.
 */
#include "host/hostmain.h"

#include "platform/commandline.h"

#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toUtf8_data() {
        QTest::addColumn<QString>("wide");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << QStringLiteral("web_view_title_bar")
                               << QByteArray("web_view_title_bar");
        // The literal is cut after \x9f because a hex escape takes in every hex digit that
        // follows, and the "e" would become part of it.
        QTest::newRow("non-ascii") << QStringLiteral("Grüße 日本")
                                   << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                 "e \xe6\x97\xa5\xe6\x9c\xac");
        QTest::newRow("surrogate pair")
            << QString::fromUtf16(u"\U0001F600") << QByteArray("\xf0\x9f\x98\x80");
        // One lone surrogate empties the whole result, so the valid "a" and "b" are not kept
        // either. The length 3 counts UTF-16 units.
        QTest::newRow("unpaired high surrogate") << QString::fromUtf16(u"a\xD800"
                                                                       u"b",
                                                                       3)
                                                 << QByteArray();
        QTest::newRow("unpaired low surrogate") << QString::fromUtf16(u"\xDC00", 1) << QByteArray();
        QTest::newRow("high surrogate at the end")
            << QString::fromUtf16(u"abc\xDBFF", 4) << QByteArray();
    }

    void toUtf8() {
        QFETCH(QString, wide);
        QFETCH(QByteArray, utf8);
        const std::u16string text(reinterpret_cast<const char16_t *>(wide.utf16()), wide.size());
        QCOMPARE(QByteArray::fromStdString(platform::toUtf8(text)), utf8);
    }

    // The first entry, the program path, is dropped, so seven decoded entries give six arguments.
    // Bytes that are not valid UTF-8, such as \xff or the overlong \xc0\xaf, become an empty text
    // but keep their place, so later arguments do not shift.
    void argumentsKeepTheirTextAndInvalidOnesBecomeEmpty() {
        const auto commandLine = [] {
            return std::optional<std::vector<std::u16string>>({
                platform::decodeArgument("/opt/PlimoX"),
                platform::decodeArgument("web_view_title_bar"),
                platform::decodeArgument("3"),
                platform::decodeArgument("caf\xc3\xa9 \"quoted\""),
                platform::decodeArgument("bad\xff"
                                         "byte"),
                platform::decodeArgument("overlong\xc0\xaf"),
                platform::decodeArgument(""),
            });
        };
        QCOMPARE(host::commandLineArguments(commandLine),
                 QStringList({QStringLiteral("web_view_title_bar"), QStringLiteral("3"),
                              QStringLiteral("café \"quoted\""), QString(), QString(), QString()}));
    }

    void unreadableCommandLineGivesNoArguments() {
        QVERIFY(host::commandLineArguments([] {
                    return std::optional<std::vector<std::u16string>>();
                }).isEmpty());
    }

    // The first entry names the program itself, so this check depends on the name of the test
    // executable.
    void ownCommandLineIsRead() {
        const auto split = platform::commandLineToArgv();
        QVERIFY(split);
        QVERIFY(!split->empty());
        QVERIFY(QString::fromStdString(platform::toUtf8(split->front()))
                    .endsWith(QLatin1String("tst_commandline")));
    }

    void windowsCommandLineSplitting_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringLiteral("a b  c") << QStringList{"a", "b", "c"};
        QTest::newRow("quoted blank") << QStringLiteral("\"a b\" c") << QStringList{"a b", "c"};
        QTest::newRow("escaped quote") << QStringLiteral("a\\\"b") << QStringList{"a\"b"};
        QTest::newRow("backslashes before quote")
            << QStringLiteral("\"a\\\\\" b") << QStringList{"a\\", "b"};
        QTest::newRow("backslashes alone")
            << QStringLiteral("c:\\dir\\x") << QStringList{"c:\\dir\\x"};
        QTest::newRow("empty quoted") << QStringLiteral("\"\" x") << QStringList{"", "x"};
        QTest::newRow("nothing") << QString() << QStringList{};
    }

    void windowsCommandLineSplitting() {
        QFETCH(QString, line);
        QFETCH(QStringList, arguments);
        QCOMPARE(platform::splitWindowsCommandLine(line), arguments);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
