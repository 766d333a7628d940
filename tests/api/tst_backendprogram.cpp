#include "vendor-sim/backend/backendserver.h"

#include "host/plugins/updatefeed.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <memory>

using nlohmann::ordered_json;

namespace {

const QString api = QString::fromLatin1(vendorsim::BackendServer::apiPrefix);
const QString demoEmail = QString::fromLatin1(vendorsim::BackendServer::demoEmail);
const QString demoPassword = QString::fromLatin1(vendorsim::BackendServer::demoPassword);

// The outcome of one request. The status stays 0 when no HTTP status arrived, as after a refused
// connection or a timeout.
struct Reply {
    int status = 0;
    QByteArray body;

    [[nodiscard]] ordered_json json() const {
        // With exceptions off, a body that is not JSON gives a discarded value, which is no
        // object, so succeeded() answers false instead of throwing.
        return ordered_json::parse(body.toStdString(), nullptr, false);
    }
    [[nodiscard]] bool succeeded() const {
        const ordered_json value = json();
        // The object check has to come first, because value() throws on anything else. An object
        // without "success" counts as failed.
        return status == 200 && value.is_object() && value.value("success", false);
    }
};

// The stand-in program on a state folder, started as the demo starts it, and a client of its
// printed address that trusts its printed authority.
class Program {
public:
    // `wrapper`: a command the program is started under, its own arguments following.
    explicit Program(QString stateDir, QStringList wrapper = {})
        : m_stateDir(std::move(stateDir)), m_wrapper(std::move(wrapper)) {}
    // Ends the process with the scope, which the restart tests rely on before they touch the state
    // file or start a second program.
    ~Program() { stop(); }

    // Answers false when the process cannot be started or ends or stalls before its opening lines
    // are complete. Address, authority and token are valid only after true.
    bool start() {
        QStringList arguments = m_wrapper;
        // Port 0 lets the system pick a free port, so the address has to be read from the output.
        arguments << qEnvironmentVariable("PLIMOX_BACKEND_PROGRAM") << QStringLiteral("--settings")
                  << qEnvironmentVariable("PLIMOX_BACKEND_SETTINGS")
                  << QStringLiteral("--state-dir") << m_stateDir << QStringLiteral("--port")
                  << QStringLiteral("0");
        // The first word is what gets run. Without a wrapper that is the backend program; with one
        // it is the wrapper's command, and the backend's path and options become its last
        // arguments.
        m_process.setProgram(arguments.takeFirst());
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        // The dot matches line breaks here, so other lines may stand between the authority and the
        // token. The closing line break keeps a token from being taken while just part of it has
        // arrived.
        const QRegularExpression ready(
            QStringLiteral("listening on (https://127\\.0\\.0\\.1:\\d+)\\n"
                           "ca certificate: (\\S+)\\n.*demo session token: (\\S+)\\n"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = awaitOutput(ready);
        if (!match.hasMatch())
            return false;
        m_baseUrl = match.captured(1);
        m_ssl = QSslConfiguration::defaultConfiguration();
        // The authority is in the state folder as the program sees it.
        m_ssl.setCaCertificates(QSslCertificate::fromPath(seen(match.captured(2))));
        m_demoToken = match.captured(3);
        return true;
    }

    void stop() {
        // Lets a test stop the program by hand and the destructor run later without effect.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Stopped without a chance to save: what it keeps must be on disk already.
        m_process.kill();
        // Waits until the process is gone, so that it cannot write to the state folder while the
        // test or the next program uses it.
        m_process.waitForFinished(5000);
    }

    // The rest of the line the program printed after "<label>: ", once it has; "" when it prints
    // no such line in time.
    QString printed(const QString &label) {
        // Matches a whole line, from its start to its line break. The search covers the output
        // since the start, so a line printed before this call is found, and with several of the
        // same label the first one wins.
        const QRegularExpression line(QStringLiteral("(?:^|\\n)") +
                                      QRegularExpression::escape(label) +
                                      QStringLiteral(": ([^\\n]+)\\n"));
        const QRegularExpressionMatch match = awaitOutput(line);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    // The code the program printed as mailed to `shownEmail` (as the line shows the address) for
    // `purpose`, once it has; "" when it prints no such line in time.
    QString printedCode(const QString &shownEmail, const QString &purpose) {
        // Address and purpose are escaped because they may hold characters with a meaning in a
        // pattern, such as the dot or the braces of a shown control character. The code itself
        // must be exactly six digits.
        const QRegularExpression line(
            QStringLiteral("(?:^|\\n)verify code: ") + QRegularExpression::escape(shownEmail) +
            QStringLiteral(" (\\d{6}) \\(") + QRegularExpression::escape(purpose) +
            QStringLiteral("\\)\\n"));
        const QRegularExpressionMatch match = awaitOutput(line);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    // Reading empties the buffer: a second call gives just what was printed to standard error
    // since the first.
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    [[nodiscard]] QString demoToken() const { return m_demoToken; }
    [[nodiscard]] QString baseUrl() const { return m_baseUrl; }
    // A path as the program sees it, in its own mount namespace.
    [[nodiscard]] QString seen(const QString &path) const {
        // With process 42, "/tmp/a" becomes "/proc/42/root/tmp/a". The path works while the
        // process runs, and for a program without a mount namespace of its own it leads to the
        // ordinary file.
        return QStringLiteral("/proc/%1/root%2").arg(m_process.processId()).arg(path);
    }

    // Takes a complete address, unlike post, which puts the base address and the API prefix before
    // its path.
    Reply get(const QString &url, const QString &token = {}) {
        return finish(m_manager.get(request(url, token)));
    }

    Reply post(const QString &path, const ordered_json &body, const QString &token = {}) {
        // The local variable hides the method of the same name, hence the explicit this.
        QNetworkRequest request = this->request(m_baseUrl + api + path, token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        return finish(m_manager.post(request, QByteArray::fromStdString(body.dump())));
    }

    Reply postParts(const QString &url, QHttpMultiPart *parts, const QString &token) {
        QNetworkReply *reply = m_manager.post(request(url, token), parts);
        // The parts are read while the request is being sent, so they must live as long as the
        // reply; as its child they are deleted with it.
        parts->setParent(reply);
        return finish(reply);
    }

    // A session of `email` on the device "test-device"; empty when the password is refused.
    QString signIn(const QString &email, const QString &password) {
        // Signing in takes two steps: the encrypted password buys a base token, and the base token
        // with a device description buys the session token that later requests carry. A refusal at
        // either step gives an empty string.
        const Reply base = post(
            QStringLiteral("/base/v4/base-token"),
            {{"username", email.toStdString()}, {"password", encrypt(password).toStdString()}});
        if (!base.succeeded())
            return {};
        const Reply session = post(QStringLiteral("/base/v3/service-token"),
                                   {{"token", base.json()["data"]["baseToken"]},
                                    {"deviceCode", "test-device"},
                                    {"deviceName", "Test device"},
                                    {"deviceOs", "windows_10.0.19045"},
                                    {"deviceType", "windows"}});
        return session.succeeded()
                   ? QString::fromStdString(session.json()["data"]["token"].get<std::string>())
                   : QString();
    }

    // What the client sends encrypted, made with the stand-in's own cipher.
    static QString encrypt(const QString &plain) {
        // A server object that never listens, built once and used just for its cipher. It reads
        // the settings file that start() hands to the program, so both sides hold the same key and
        // IV.
        static const std::unique_ptr<vendorsim::BackendServer> cipher = [] {
            QFile file(qEnvironmentVariable("PLIMOX_BACKEND_SETTINGS"));
            file.open(QIODevice::ReadOnly);
            const ordered_json settings = ordered_json::parse(file.readAll().toStdString());
            vendorsim::BackendServer::Options options;
            options.aesKey = QByteArray::fromStdString(settings["aesKey"].get<std::string>());
            options.aesIv = QByteArray::fromStdString(settings["aesIv"].get<std::string>());
            return std::make_unique<vendorsim::BackendServer>(options);
        }();
        return cipher->encryptWithConfiguredKey(plain.toUtf8());
    }

private:
    // Reads what the program prints until `pattern` matches all of it so far; no match when the
    // program ends or 10 s pass first.
    QRegularExpressionMatch awaitOutput(const QRegularExpression &pattern) {
        QRegularExpressionMatch match;
        const bool settled = QTest::qWaitFor(
            [&] {
                // Output comes in pieces of any size, so it is collected and the pattern tried on
                // the whole. It is never cleared, which lets later calls find earlier lines.
                m_output += QString::fromUtf8(m_process.readAllStandardOutput());
                match = pattern.match(m_output);
                // The output is read and matched before the process state is looked at, so lines
                // printed just before the end still count. An ended process settles the wait with
                // a failed match, sparing the rest of the ten seconds.
                return match.hasMatch() || m_process.state() != QProcess::Running;
            },
            10000);
        return settled ? match : QRegularExpressionMatch();
    }

    QNetworkRequest request(const QString &url, const QString &token) const {
        QNetworkRequest request{QUrl(url)};
        request.setSslConfiguration(m_ssl);
        // Without a token the header is left out altogether rather than sent empty.
        if (!token.isEmpty())
            request.setRawHeader("x-token", token.toUtf8());
        return request;
    }

    static Reply finish(QNetworkReply *reply) {
        // Watches the signal before asking whether the reply is finished, then waits in an event
        // loop for ten seconds at most. After a timeout the result holds what has arrived by then.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply->readAll()};
        // Deleted later, from the event loop, since the reply may still have events pending.
        reply->deleteLater();
        return result;
    }

    QString m_stateDir;
    QStringList m_wrapper;
    QProcess m_process;
    QString m_output;
    QNetworkAccessManager m_manager;
    QSslConfiguration m_ssl;
    QString m_baseUrl;
    QString m_demoToken;
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, which is not valid JSON, so the checks that
    // parse or accept the text do not pass on a missing file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The backend stand-in started as the demo starts it: it prints where it listens and its test
// authority, serves the demo account, certificate checked, and keeps what its users did in its
// state folder.
class TestBackendProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesTheDemoAccountAtThePrintedAddress();
    void keepsWhatTheUserDidAcrossARestart();
    void startsFromTheSeedWhenTheStateFileCannotServe_data();
    void startsFromTheSeedWhenTheStateFileCannotServe();
    void keepsTheOldStateWholeWhenTheDiskIsFull();
    void printsTheDemoAccountAsTheUserLeftIt_data();
    void printsTheDemoAccountAsTheUserLeftIt();
    void printsEveryMailedCodeThatItThenAccepts_data();
    void printsEveryMailedCodeThatItThenAccepts();
    void servesTheUpdateFeedAtTheSettingsAddress();
};

void TestBackendProgram::servesTheDemoAccountAtThePrintedAddress() {
    // Declared before the program and therefore destroyed after it: the process is gone when the
    // folder is removed. The other tests keep this order too.
    QTemporaryDir state;
    Program program(state.path());
    QVERIFY(program.start());
    const Reply reply =
        program.get(program.baseUrl() + api + QStringLiteral("/c-end/user-info?clientVersion"),
                    program.demoToken());
    QVERIFY2(reply.succeeded(), reply.body.constData());
    QCOMPARE(reply.json()["data"]["email"].get<std::string>(), demoEmail.toStdString());
}

void TestBackendProgram::keepsWhatTheUserDidAcrossARestart() {
    QTemporaryDir state;
    const QString newPassword = QStringLiteral("a-new-password-2");
    // ordered_json compares members in sequence, so the check after the restart expects the keys
    // back in this order as well as the values.
    const ordered_json rule = {{"accelerateZone", "jp-tyo-1"},
                               {"description", "example.net"},
                               {"ruleType", "Domain"},
                               {"city", "Tokyo"}};
    // 3,008 bytes: the 8-byte PNG signature and 3,000 filler bytes. The signature holds line
    // breaks and a byte outside ASCII, so handling the upload as text would show in the
    // comparison.
    const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, '\x42');
    QString session;
    {
        Program first(state.path());
        QVERIFY(first.start());
        // Kept outside this scope and used again with the second program, which shows that a
        // session outlives the restart.
        session = first.signIn(demoEmail, demoPassword);
        QVERIFY(!session.isEmpty());
        QVERIFY(first
                    .post(QStringLiteral("/clientUser/modifyPwd"),
                          {{"oldPwd", Program::encrypt(demoPassword).toStdString()},
                           {"newPwd", Program::encrypt(newPassword).toStdString()}},
                          session)
                    .succeeded());
        QVERIFY(first
                    .post(QStringLiteral("/v1/clientUser/rules/edit"),
                          {{"ruleArr", ordered_json::array({rule})}}, session)
                    .succeeded());

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("content"), QStringLiteral("Tokyo is slow"));
        query.addQueryItem(QStringLiteral("email"), demoEmail);
        // The ticket's text and address travel in the query, while the multipart body carries the
        // image alone.
        QUrl create(first.baseUrl() + api + QStringLiteral("/workTicket/create"));
        create.setQuery(query);
        auto *parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"vantoImage\"; filename=\"shot.png\""));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("image/png"));
        part.setBody(image);
        parts->append(part);
        QVERIFY(first.postParts(create.toString(), parts, session).succeeded());
        first.stop();
    }

    Program second(state.path());
    QVERIFY(second.start());
    const Reply info = second.get(
        second.baseUrl() + api + QStringLiteral("/c-end/user-info?clientVersion"), session);
    QVERIFY2(info.succeeded(), info.body.constData());
    QCOMPARE(info.json()["data"]["email"].get<std::string>(), demoEmail.toStdString());
    // Both directions are checked: the old password must be refused and the new one accepted, so
    // falling back to the seeded account would fail here.
    QVERIFY(second.signIn(demoEmail, demoPassword).isEmpty());
    QVERIFY(!second.signIn(demoEmail, newPassword).isEmpty());

    const Reply rules =
        second.get(second.baseUrl() + api + QStringLiteral("/v1/clientUser/rules/get"), session);
    QVERIFY(rules.succeeded());
    QVERIFY(rules.json()["data"]["rules"] == ordered_json::array({rule}));

    const Reply devices =
        second.get(second.baseUrl() + api + QStringLiteral("/device/list"), session);
    QVERIFY(devices.succeeded());
    QVERIFY(devices.body.contains("\"code\":\"test-device\""));

    const Reply tickets =
        second.get(second.baseUrl() + api + QStringLiteral("/workTicket/list/query"), session);
    QVERIFY(tickets.succeeded());
    // The newest ticket is expected at the end of the list.
    const ordered_json ticket = tickets.json()["data"].back();
    QCOMPARE(ticket["feedbackContent"].get<std::string>(), std::string("Tokyo is slow"));
    // The image is kept under its path; the port is the one this start listens on.
    const QUrl imageUrl(QString::fromStdString(ticket["images"][0].get<std::string>()));
    // Just the path of the stored address is used, joined to the second program's own base
    // address, and no token is sent.
    const Reply kept = second.get(second.baseUrl() + imageUrl.path());
    QCOMPARE(kept.status, 200);
    QCOMPARE(kept.body, image);
    // The next ticket gets a number of its own.
    QVERIFY(
        second.post(QStringLiteral("/workTicket/create?content=again"), {}, session).succeeded());
    const Reply more =
        second.get(second.baseUrl() + api + QStringLiteral("/workTicket/list/query"), session);
    // The counter has to survive the restart: one that began again could give the new ticket a
    // number already in use.
    QCOMPARE(more.json()["data"].back()["orderId"].get<qint64>(),
             ticket["orderId"].get<qint64>() + 1);
}

void TestBackendProgram::startsFromTheSeedWhenTheStateFileCannotServe_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("cut short") << QStringLiteral("cut");
    QTest::newRow("nested too deep") << QStringLiteral("deep");
    QTest::newRow("larger than its bound") << QStringLiteral("large");
    QTest::newRow("a field of the wrong type") << QStringLiteral("type");
}

// Each damaged file would otherwise load: it signs the demo account in with another password.
void TestBackendProgram::startsFromTheSeedWhenTheStateFileCannotServe() {
    QFETCH(QString, damage);
    QTemporaryDir state;
    const QString stateFile = state.filePath(QStringLiteral("backend-state.json"));
    {
        // The sign-in makes the program write its state. The scope then ends the process, so that
        // it cannot overwrite the file edited below.
        Program first(state.path());
        QVERIFY(first.start());
        QVERIFY(!first.signIn(demoEmail, demoPassword).isEmpty());
    }
    QByteArray text = readAll(stateFile);
    ordered_json document = ordered_json::parse(text.toStdString());
    // Points into document, so the changes below are part of what is dumped. It stays null when
    // the demo account is not in the file, and the check stops the test there.
    ordered_json *demo = nullptr;
    for (ordered_json &account : document["accounts"])
        demo = account["email"] == demoEmail.toStdString() ? &account : demo;
    QVERIFY(demo);
    (*demo)["password"] = "from-the-file-3";
    // These changes leave valid JSON: 65 arrays inside each other, a padding of 9 x 1,024 x 1,024
    // = 9,437,184 characters, or a version number written as a string.
    if (damage == QLatin1String("deep"))
        (*demo)["info"]["deep"] = ordered_json::parse(std::string(65, '[') + std::string(65, ']'));
    else if (damage == QLatin1String("large"))
        (*demo)["info"]["padding"] = std::string(9 * 1024 * 1024, 'x');
    else if (damage == QLatin1String("type"))
        (*demo)["customRulesVersion"] = "2";
    text = QByteArray::fromStdString(document.dump());
    // Cutting is done on the finished text, since half a document could not be built as a JSON
    // value.
    if (damage == QLatin1String("cut"))
        text.truncate(text.size() / 2);
    {
        QFile file(stateFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A partial write would be damage of another kind than the row names. The file is closed
        // with this scope, before the second program reads it.
        QCOMPARE(file.write(text), text.size());
    }

    Program second(state.path());
    QVERIFY(second.start());
    // The two passwords tell the sources apart: the seeded one works after a fresh start, the one
    // from the file would work if the file had been loaded.
    QVERIFY(!second.signIn(demoEmail, demoPassword).isEmpty());
    QVERIFY(second.signIn(demoEmail, QStringLiteral("from-the-file-3")).isEmpty());
    QVERIFY(second.errors().contains(QStringLiteral("cannot be read")));
    // The fresh start is kept in place of the damaged file.
    QVERIFY(ordered_json::accept(readAll(stateFile).toStdString()));
}

void TestBackendProgram::keepsTheOldStateWholeWhenTheDiskIsFull() {
    // The state folder is a small file system of the program's own, in a mount namespace of its
    // own, that the test fills to the last byte.
    QTemporaryDir state;
    // The shell gets the state folder as $0 and the program with its options as $@. It mounts a
    // 512 KiB file system on the folder and then becomes the program by exec, which keeps the
    // process id that seen() needs. Private propagation keeps the mount out of the machine's own
    // view.
    Program program(
        state.path(),
        {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
         QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$0\" && exec \"$@\""), state.path()});
    // Making a mount namespace takes rights that a machine may withhold, so a failed start skips
    // the test instead of failing it.
    if (!program.start())
        QSKIP("this machine gives the test no mount namespace of its own");
    const QString session = program.signIn(demoEmail, demoPassword);
    QVERIFY(!session.isEmpty());
    // From outside the namespace the folder looks empty; the file on the small file system is
    // reached through the process's own root.
    const QString stateFile = program.seen(state.filePath(QStringLiteral("backend-state.json")));
    const QByteArray kept = readAll(stateFile);
    // Makes sure that the snapshot already holds the sign-in, so the later comparison is with a
    // state worth keeping.
    QVERIFY(kept.contains("test-device"));

    QFile filler(program.seen(state.filePath(QStringLiteral("filler"))));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // The body is empty because the condition does the work. Each block is flushed, since a full
    // disk would otherwise stay hidden in the buffer, and the first block that does not fit ends
    // the loop.
    for (int i = 0; i < 1024 && filler.write(block) == block.size() && filler.flush(); ++i) {
    }
    filler.close();
    // The loop could write 1,024 x 4,096 bytes, or 4 MiB, eight times the file system's size. A
    // smaller file shows that it ended for want of room.
    QVERIFY(filler.size() < 1024 * 4096);

    const QString newPassword = QStringLiteral("a-new-password-4");
    // The change must succeed for the user although it cannot be saved: it is held in memory for
    // now.
    QVERIFY(program
                .post(QStringLiteral("/clientUser/modifyPwd"),
                      {{"oldPwd", Program::encrypt(demoPassword).toStdString()},
                       {"newPwd", Program::encrypt(newPassword).toStdString()}},
                      session)
                .succeeded());
    // Byte for byte the old file: a failed write must neither shorten it nor leave part of the new
    // state in it.
    QCOMPARE(readAll(stateFile), kept);
    QVERIFY(program.errors().contains(QStringLiteral("cannot write the state file")));
    // The stand-in goes on serving, and writes the state once there is room again.
    QVERIFY(filler.remove());
    // With the filler gone, this sign-in does two jobs: it shows that the new password was kept in
    // memory, and it gives the program a reason to write its state again.
    QVERIFY(!program.signIn(demoEmail, newPassword).isEmpty());
    const QByteArray written = readAll(stateFile);
    // The file must have changed and still be a complete document; either check alone would let a
    // stale or a cut file through.
    QVERIFY(written != kept);
    QVERIFY(ordered_json::accept(written.toStdString()));
}

// "steps" is what the first program is asked to do, in order, and "banner" is the text the second
// must print after its "demo account" label.
void TestBackendProgram::printsTheDemoAccountAsTheUserLeftIt_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("banner");
    const QString deleted =
        demoEmail + QStringLiteral(" deleted (a start on an empty state folder seeds it again)");
    QTest::newRow("as seeded") << QStringList() << demoEmail + u' ' + demoPassword;
    QTest::newRow("password changed") << QStringList{QStringLiteral("change password")}
                                      << demoEmail + QStringLiteral(" a-new-password-5");
    // The sign-up makes its account afresh, not from the deleted demo account.
    QTest::newRow("deleted, then another account signed up")
        << QStringList{QStringLiteral("delete"), QStringLiteral("sign up")} << deleted;
}

// The banner of the next start gives the password that signs the demo account in now.
void TestBackendProgram::printsTheDemoAccountAsTheUserLeftIt() {
    QFETCH(QStringList, steps);
    QFETCH(QString, banner);
    QTemporaryDir state;
    {
        Program first(state.path());
        QVERIFY(first.start());
        // Any step that is neither of the two named ones is taken as the sign-up, so a new kind of
        // step needs a branch of its own.
        for (const QString &step : steps) {
            if (step == QLatin1String("change password")) {
                QVERIFY(first
                            .post(QStringLiteral("/clientUser/modifyPwd"),
                                  {{"oldPwd", Program::encrypt(demoPassword).toStdString()},
                                   {"newPwd", Program::encrypt(QStringLiteral("a-new-password-5"))
                                                  .toStdString()}},
                                  first.demoToken())
                            .succeeded());
            } else if (step == QLatin1String("delete")) {
                QVERIFY(first
                            .post(QStringLiteral("/clientUser/destroyData"), ordered_json::object(),
                                  first.demoToken())
                            .succeeded());
            } else {
                const std::string email = "new-user@plimox.test";
                QVERIFY(
                    first.post(QStringLiteral("/base/register/email/sendCode"), {{"email", email}})
                        .succeeded());
                // The mailed code, as the state folder keeps it.
                const ordered_json kept = ordered_json::parse(
                    readAll(state.filePath(QStringLiteral("backend-state.json"))).toStdString());
                QVERIFY(
                    first
                        .post(QStringLiteral("/base/register/check"),
                              {{"email", email},
                               {"password",
                                Program::encrypt(QStringLiteral("its-password-6")).toStdString()},
                               {"verifyCode", kept.at("verificationCodes").at(email)},
                               {"deviceCode", "test-device"}})
                        .succeeded());
            }
        }
    }

    Program second(state.path());
    QVERIFY(second.start());
    const QString printed = second.printed(QStringLiteral("demo account"));
    QCOMPARE(printed, banner);
    if (steps.contains(QStringLiteral("delete"))) {
        // A deleted account must accept neither its former password nor an empty one, which a
        // record left without a password might match.
        QVERIFY(second.signIn(demoEmail, demoPassword).isEmpty());
        QVERIFY(second.signIn(demoEmail, QString()).isEmpty());
    } else {
        // Skips the address and the one space after it, so the password tried is the printed one
        // and not the test's own copy.
        QVERIFY(!second.signIn(demoEmail, printed.mid(demoEmail.size() + 1)).isEmpty());
    }
}

void TestBackendProgram::printsEveryMailedCodeThatItThenAccepts_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("shownEmail");
    QTest::newRow("sign-up") << QStringLiteral("new-user@plimox.test") << QStringLiteral("sign-up")
                             << QStringLiteral("new-user@plimox.test");
    QTest::newRow("password reset") << demoEmail << QStringLiteral("password reset") << demoEmail;
    // What the terminal would take as a command is shown as text.
    QTest::newRow("an address holding a terminal escape")
        << QStringLiteral("odd\x1b]0;x\x07@plimox.test") << QStringLiteral("sign-up")
        << QStringLiteral("odd\\u{1b}]0;x\\u{7}@plimox.test");
}

// The stand-in mails nothing: the demo's user reads each code where the program prints it, as it
// goes out, and that code is the one the sign-up or the reset then takes.
void TestBackendProgram::printsEveryMailedCodeThatItThenAccepts() {
    QFETCH(QString, email);
    QFETCH(QString, purpose);
    QFETCH(QString, shownEmail);
    QTemporaryDir state;
    Program program(state.path());
    QVERIFY(program.start());
    // Sign-up and reset differ in their paths and in the fields of the second request; asking for
    // a code, reading it and signing in are common to both.
    const bool signUp = purpose == QLatin1String("sign-up");
    const QString password = QStringLiteral("its-password-7");
    QVERIFY(program
                .post(signUp ? QStringLiteral("/base/register/email/sendCode")
                             : QStringLiteral("/base/clientUser/forgetPwd/send"),
                      {{"email", email.toStdString()}})
                .succeeded());
    // Waits for the line, as the program's output may arrive after its reply to the request.
    const QString code = program.printedCode(shownEmail, purpose);
    QVERIFY2(!code.isEmpty(), qPrintable(program.printed(QStringLiteral("verify code"))));
    if (signUp) {
        QVERIFY(program
                    .post(QStringLiteral("/base/register/check"),
                          {{"email", email.toStdString()},
                           {"password", Program::encrypt(password).toStdString()},
                           {"verifyCode", code.toStdString()},
                           {"deviceCode", "test-device"}})
                    .succeeded());
    } else {
        QVERIFY(program
                    .post(QStringLiteral("/base/clientUser/forgetPwd/check"),
                          {{"code", code.toStdString()},
                           {"email", email.toStdString()},
                           {"password", Program::encrypt(password).toStdString()}})
                    .succeeded());
    }
    // Signs in with the raw address, not the shown one: the escaping belongs to the printed line
    // and must not reach the stored account.
    QVERIFY(!program.signIn(email, password).isEmpty());
}

// The demo's client asks for its update feed where the settings say: the download server that
// scripts/run starts on the settings' port answers there with a feed the updater reads.
void TestBackendProgram::servesTheUpdateFeedAtTheSettingsAddress() {
    const ordered_json settings =
        ordered_json::parse(readAll(qEnvironmentVariable("PLIMOX_BACKEND_SETTINGS")).toStdString());
    const QUrl feedUrl(QString::fromStdString(settings.at("updateFeedUrl").get<std::string>()));
    QVERIFY(feedUrl.isValid());
    // Ties the two files together: changing the port in the settings without changing it in the
    // run script fails here.
    QVERIFY(readAll(qEnvironmentVariable("PLIMOX_RUN_SCRIPT"))
                .contains("--download-port " + QByteArray::number(feedUrl.port())));

    QTemporaryDir state;
    Program program(state.path());
    QVERIFY(program.start());
    QUrl served(program.printed(QStringLiteral("download server")));
    QVERIFY(served.isValid() && !served.isEmpty());
    // Joins the address this program printed with the path from the settings, so the test needs no
    // fixed port to be free while the path is still the one the client asks for.
    served.setPath(feedUrl.path());
    const Reply reply = program.get(served.toString());
    QCOMPARE(reply.status, 200);
    QString error;
    // An unreadable feed and one with nothing newer both offer no update; the error text tells
    // them apart. The feed must therefore be read without error and hold nothing newer than 2.6.0.
    const auto offered = host::newestUpdate(reply.body, QStringLiteral("2.6.0"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!offered);
}

// The tests need an event loop for the process and the network but no windows, so they run under a
// QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestBackendProgram)
#include "tst_backendprogram.moc"
