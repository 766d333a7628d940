/*
 * Checks the AES and MD5 helpers against results obtained independently of them: the openssl tool
 * and fixed digests. Both sides get the configured key and IV, so ciphertexts can be compared
 * character by character. The rules key depends on the account in the process-wide UserStore, so
 * tests that need that key set an account first, and cleanup() clears it after each test.
 */
#include "app/frame/aeshelpers.h"
#include "app/frame/appsettings.h"
#include "app/frame/userstore.h"

#include <QProcess>
#include <QtTest>

namespace {

// The same operation through the openssl command-line tool, the reference for interoperability.
QString opensslEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv) {
    QProcess openssl;
    // openssl takes the key and IV as hex, so the UTF-8 bytes of the settings are converted first.
    // "-A" keeps the Base64 on one line, the form the helpers produce.
    openssl.start(QStringLiteral("openssl"),
                  {"enc", "-aes-128-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
                   QString::fromLatin1(iv.toHex()), "-base64", "-A"});
    // Returned as text so that the caller's comparison fails with the reason in its output.
    if (!openssl.waitForStarted())
        return QStringLiteral("<openssl did not start>");
    openssl.write(plain);
    // openssl reads to the end of its input; without this close it would not write the padded last
    // block or exit.
    openssl.closeWriteChannel();
    openssl.waitForFinished();
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
}

QByteArray configuredKey() {
    return app::AppSettings::instance().aesKey().toUtf8();
}
QByteArray configuredIv() {
    return app::AppSettings::instance().aesIv().toUtf8();
}

// A null pointer keeps the JSON uuid null, which gives a signed-in account without a uuid.
app::AccountRecord accountWithUuid(const char *uuid) {
    nlohmann::ordered_json json = {{"token", "t-1"}, {"uuid", nullptr}, {"email", "a@b.c"}};
    if (uuid)
        json["uuid"] = uuid;
    return app::AccountRecord(json);
}

} // namespace

class TestAesHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { app::UserStore::instance().currentAccount() = std::nullopt; }

    void matchesTheOpensslTool_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("cipherBytes");
        // Padding adds 1 to 16 bytes, so 0 bytes grow to 16 and 16 grow to 32.
        QTest::newRow("empty text is one padding block") << QString() << 16;
        QTest::newRow("16 characters get a full padding block")
            << QStringLiteral("abcdefghijklmnop") << 32;
        // This text takes 36 bytes in UTF-8, which padding brings to 48.
        QTest::newRow("non-ASCII text")
            << QStringLiteral("加速器 Überprüfung – ✓ \U0001F680") << 48;
    }
    void matchesTheOpensslTool() {
        QFETCH(QString, plain);
        QFETCH(int, cipherBytes);
        const QString expected = opensslEncrypt(plain.toUtf8(), configuredKey(), configuredIv());

        const QString cipher = app::encryptText(plain);
        QCOMPARE(cipher, expected);
        QCOMPARE(QByteArray::fromBase64(cipher.toLatin1()).size(), cipherBytes);
        QCOMPARE(app::encryptToBase64(plain), cipher);
        // Decrypts the tool's output, so the two directions are checked apart and not just against
        // each other.
        QCOMPARE(app::decryptStoredText(expected), plain);

        // The rules key is text like the configured one; its bytes are the key.
        const QString rules = QStringLiteral("0123456789abcdef");
        const QString withKey = app::encryptWithKey(rules, plain);
        QCOMPARE(withKey, opensslEncrypt(plain.toUtf8(), rules.toUtf8(), configuredIv()));
        QCOMPARE(app::decryptWithKey(rules, withKey), plain);
    }

    void emptyTextEncryptsToTwentyFourCharacters() {
        const QString cipher = app::encryptText(QString());
        // 16 cipher bytes make 24 Base64 characters: 15 bytes fill 20, and the last byte takes two
        // more plus "==". The configured IV is fixed, so encrypting again gives the same text.
        QCOMPARE(cipher.size(), 24);
        QVERIFY(cipher.endsWith(QStringLiteral("==")));
        QCOMPARE(app::encryptText(QString()), cipher);
    }

    void replacesMalformedUtf8OnDecryption() {
        // 0xFF and 0xFE never occur in UTF-8. Decryption has to put U+FFFD in their place and keep
        // the text around them instead of failing.
        const QByteArray raw("ok \xff\xfe end");
        const QString cipher =
            QString::fromLatin1(app::encryptBytes(raw, configuredKey(), configuredIv()).toBase64());
        const QString plain = app::decryptStoredText(cipher);
        QVERIFY(plain.startsWith(QStringLiteral("ok ")));
        QVERIFY(plain.endsWith(QStringLiteral(" end")));
        QVERIFY(plain.contains(QChar(0xFFFD)));
    }

    // Every tail of the Base64 text: no padding, "=" and "==".
    void decryptsEveryLengthBackToItsText() {
        // Lengths 0 to 15 encrypt to 16 bytes, 16 to 31 to 32 and 32 to 47 to 48, whose Base64
        // ends in "==", "=" and no padding in turn.
        for (int length = 0; length < 48; ++length) {
            const QString plain = QString(length, QLatin1Char('a' + length % 26));
            QCOMPARE(app::decryptStoredText(app::encryptText(plain)), plain);
        }
    }

    void rulesPayloadBytesAreTheDecryptedTextInUtf8_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("well-formed") << QByteArray("{\"zone\":\"加速器 \xF0\x9F\x9A\x80\"}");
        QTest::newRow("malformed") << QByteArray("ok \xff\xfe end \xc3\x28");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
        QTest::newRow("empty") << QByteArray();
    }
    void rulesPayloadBytesAreTheDecryptedTextInUtf8() {
        QFETCH(QByteArray, raw);
        // Must come before rulesKey(), which is empty without an account.
        app::UserStore::instance().currentAccount() = accountWithUuid("payload-uuid");
        const QString cipher = QString::fromLatin1(
            app::encryptBytes(raw, app::rulesKey().toUtf8(), configuredIv()).toBase64());
        // Malformed bytes and a byte-order mark have to come out the same by both routes, whether
        // or not the text passes through a QString.
        QCOMPARE(app::decryptTextToUtf8(cipher), app::decryptText(cipher).toUtf8());
    }

    void refusesWhatCannotBeDecrypted_data() {
        QTest::addColumn<QString>("cipher");
        QTest::newRow("not Base64") << QStringLiteral("{\"theme\":\"dark\"}");
        QTest::newRow("length not a multiple of four") << QStringLiteral("YWJjZA");
        QTest::newRow("three bytes") << QStringLiteral("YWJj");
        QTest::newRow("padding in the middle") << QStringLiteral("YQ==YWJj");
        // Valid Base64, but it decodes to the four bytes "abcd", short of a 16-byte block.
        QTest::newRow("not a whole block") << QStringLiteral("YWJjZA==");
        QTest::newRow("empty") << QString();
        // A whole block made with another key: it passes the Base64 and length checks and fails
        // only once it is decrypted.
        QTest::newRow("wrong padding") << QString::fromLatin1(
            app::encryptBytes(QByteArray(16, 'x'), QByteArray(16, 'k'), configuredIv()).toBase64());
    }
    void refusesWhatCannotBeDecrypted() {
        QFETCH(QString, cipher);
        QVERIFY_THROWS_EXCEPTION(app::CipherError, (void)app::decryptStoredText(cipher));
    }

    void derivesTheRulesKeyFromTheAccount() {
        // A reference into the store, so each assignment below changes what rulesKey() sees.
        auto &account = app::UserStore::instance().currentAccount();
        QCOMPARE(app::rulesKey(), QString());
        account = accountWithUuid(nullptr);
        QCOMPARE(app::rulesKey(), QString());

        // md5("Qv7mPlimoX4desk9" + uuid), first 16 characters, with the default settings' key.
        QCOMPARE(app::AppSettings::instance().aesKey(), QStringLiteral("Qv7mPlimoX4desk9"));
        account = accountWithUuid("5f0c1d2e-3a4b-4c5d-8e9f-a0b1c2d3e4f5");
        QCOMPARE(app::rulesKey(), QStringLiteral("f41fb92a5eca8a74"));
        account = accountWithUuid("other-uuid");
        QCOMPARE(app::rulesKey(), QStringLiteral("54377c4d70168878"));

        const QString secret = QStringLiteral("{\"rules\":[]}");
        QCOMPARE(app::decryptText(app::encryptWithKey(app::rulesKey(), secret)), secret);
    }

    void decryptTextWithoutAnAccountFails() {
        // Encrypted with the configured key, which needs no account, while decryptText() needs the
        // rules key and so has to fail.
        const QString cipher = app::encryptText(QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(app::CipherError, (void)app::decryptText(cipher));
    }

    void md5HexIsLowercase() {
        QCOMPARE(app::md5Hex(QStringLiteral("abc")),
                 QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    }
};

QTEST_GUILESS_MAIN(TestAesHelpers)
#include "tst_aeshelpers.moc"
