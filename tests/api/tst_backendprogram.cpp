#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

// The backend stand-in started as the demo starts it: it prints where it listens and its test
// authority, and serves the demo account, certificate checked.
class TestBackendProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesTheDemoAccountAtThePrintedAddress();
};

void TestBackendProgram::servesTheDemoAccountAtThePrintedAddress() {
    QTemporaryDir state;
    QProcess program;
    program.setProgram(qEnvironmentVariable("PLIMOX_BACKEND_PROGRAM"));
    program.setArguments({QStringLiteral("--settings"),
                          qEnvironmentVariable("PLIMOX_BACKEND_SETTINGS"),
                          QStringLiteral("--state-dir"), state.path(), QStringLiteral("--port"),
                          QStringLiteral("0")});
    program.start();
    QVERIFY(program.waitForStarted());

    QString output;
    const QRegularExpression ready(
        QStringLiteral("listening on (https://127\\.0\\.0\\.1:\\d+)\\n"
                       "ca certificate: (\\S+)\\n.*demo session token: (\\S+)\\n"),
        QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(program.readAllStandardOutput()),
                              (match = ready.match(output)).hasMatch()),
                             10000);

    QNetworkRequest request(
        QUrl(match.captured(1) + QStringLiteral("/vantoClient/api/c-end/user-info?clientVersion")));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(match.captured(2)));
    request.setSslConfiguration(ssl);
    request.setRawHeader("x-token", match.captured(3).toUtf8());
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const auto body = nlohmann::ordered_json::parse(reply->readAll().toStdString());
    QCOMPARE(body["success"].get<bool>(), true);
    QCOMPARE(body["data"]["email"].get<std::string>(), std::string("demo@plimox.test"));
    reply->deleteLater();

    program.terminate();
    QVERIFY(program.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TestBackendProgram)
#include "tst_backendprogram.moc"
