/*
 * Checks decodeBase32(), totpCode() and isValidTotpCode() against published reference values and
 * against input that must be turned down. The table-driven tests take their rows from the slot of
 * the same name ending in _data, which QTest runs first, and one shared secret feeds the code
 * tests. The times are fixed points and not the current clock, so the results do not depend on
 * when the test runs.
 */
#include "vendor-sim/backend/totp.h"

#include <QCoreApplication>
#include <QTest>

using namespace std::chrono;

namespace {

system_clock::time_point at(qint64 seconds) {
    return system_clock::time_point(std::chrono::seconds(seconds));
}

// The 20-byte secret of the RFC 6238 reference codes, in Base32.
const QString referenceSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

} // namespace

class TestTotp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void base32DecodesTheStandardVectors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("f") << "MY======" << QByteArray("f");
        QTest::newRow("fo") << "MZXQ====" << QByteArray("fo");
        QTest::newRow("foo") << "MZXW6===" << QByteArray("foo");
        QTest::newRow("foob") << "MZXW6YQ=" << QByteArray("foob");
        QTest::newRow("fooba") << "MZXW6YTB" << QByteArray("fooba");
        QTest::newRow("foobar") << "MZXW6YTBOI======" << QByteArray("foobar");
        // Must decode to the same bytes as the padded row above it: case, blanks and missing
        // padding make no difference.
        QTest::newRow("no padding, lower case, blanks") << "mzxw 6ytb oi" << QByteArray("foobar");
        QTest::newRow("reference secret") << referenceSecret << QByteArray("12345678901234567890");
    }
    void base32DecodesTheStandardVectors() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(vendorsim::decodeBase32(text), std::optional<QByteArray>(bytes));
    }

    // The decoder must answer these rows with nullopt and not with an empty array, which is the
    // valid result for empty text.
    void base32RefusesWhatNoEncoderWrites_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("digit outside the alphabet") << "MZXW1YTB";
        QTest::newRow("symbol") << "MZXW6YT+";
        QTest::newRow("one symbol of a group") << "MZXW6YTBO";
        QTest::newRow("text after padding") << "MY==MY==";
        // Two symbols carry 10 bits, one byte and 2 spare bits. MY leaves 00 and is valid, while
        // MZ leaves 01, which no encoder produces.
        QTest::newRow("bits left over") << "MZ======";
    }
    void base32RefusesWhatNoEncoderWrites() {
        QFETCH(QString, text);
        QCOMPARE(vendorsim::decodeBase32(text), std::nullopt);
    }

    // RFC 6238 appendix B with SHA-1, cut to six digits.
    void codesMatchTheReferenceValues_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << qint64(59) << "287082";
        // This row and the next are two seconds apart but on either side of a step boundary, so
        // their codes differ. The leading zero is why codes are compared as text.
        QTest::newRow("1111111109") << qint64(1111111109) << "081804";
        QTest::newRow("1111111111") << qint64(1111111111) << "050471";
        QTest::newRow("1234567890") << qint64(1234567890) << "005924";
        QTest::newRow("2000000000") << qint64(2000000000) << "279037";
    }
    void codesMatchTheReferenceValues() {
        QFETCH(qint64, seconds);
        QFETCH(QString, code);
        QCOMPARE(vendorsim::totpCode(referenceSecret, at(seconds)), code);
    }

    void oneStepEitherSideCountsAndNoMore() {
        const auto now = at(1234567890);
        const QString current = vendorsim::totpCode(referenceSecret, now);
        QVERIFY(vendorsim::isValidTotpCode(referenceSecret, current, now));
        QVERIFY(vendorsim::isValidTotpCode(referenceSecret,
                                           vendorsim::totpCode(referenceSecret, now - 30s), now));
        QVERIFY(vendorsim::isValidTotpCode(referenceSecret,
                                           vendorsim::totpCode(referenceSecret, now + 30s), now));
        // Three steps back, well outside the one step that is allowed.
        QVERIFY(!vendorsim::isValidTotpCode(referenceSecret,
                                            vendorsim::totpCode(referenceSecret, now - 90s), now));
        QVERIFY(!vendorsim::isValidTotpCode(QStringLiteral("not base32!"), current, now));
        QVERIFY(!vendorsim::isValidTotpCode(referenceSecret, current.left(5), now));
    }
};

QTEST_GUILESS_MAIN(TestTotp)

#include "tst_totp.moc"
