#include "tests/api/backendfixture.h"

#include "app/api/connectivity.h"
#include "app/api/httpclient.h"
#include "app/api/models/records.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Made on first use and removed with its contents at exit. The fixture's constructor calls this
// too, so the folder is complete before the fixture is and is destroyed after it.
QTemporaryDir &root() {
    static QTemporaryDir dir;
    return dir;
}

} // namespace

vendorsim::TestAuthority BackendFixture::prepareEnvironment() {
    const QString base = root().path();
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        // XDG_DATA_HOME, for example, points at the folder xdg_data_home under the root.
        const QString path = base + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        // Owner-only access is what the XDG rules ask of the runtime folder; the other folders
        // simply get the same.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toUtf8());
    }
    const auto trusted = vendorsim::TestAuthority::create(base + QStringLiteral("/trusted"));
    // Written beside the trusted authority but left out of the settings, so the app has no reason
    // to accept a certificate it signed. The constructor finds its files by folder name.
    vendorsim::TestAuthority::create(base + QStringLiteral("/untrusted"),
                                     QStringLiteral("Unknown Authority"));
    const QString settingsPath = base + QStringLiteral("/settings.json");
    QFile settings(settingsPath);
    if (!settings.open(QIODevice::WriteOnly))
        qFatal("cannot write the test settings");
    nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
    overrides["extraCaCertificates"] = trusted.caCertificatePath.toStdString();
    settings.write(QByteArray::fromStdString(overrides.dump()));
    settings.close();
    qputenv("PLIMOX_SETTINGS", settingsPath.toUtf8());
    return trusted;
}

// Reads the whole document and writes it back, so keys set earlier stay. The value is stored as a
// JSON string, even when it looks like a number.
void BackendFixture::overrideSetting(const char *key, const QString &value) {
    QFile settings(QString::fromLocal8Bit(qgetenv("PLIMOX_SETTINGS")));
    if (!settings.open(QIODevice::ReadOnly))
        qFatal("no test settings");
    nlohmann::ordered_json overrides =
        nlohmann::ordered_json::parse(settings.readAll().toStdString());
    settings.close();
    overrides[key] = value.toStdString();
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the test settings");
    settings.write(QByteArray::fromStdString(overrides.dump()));
    settings.close();
}

BackendFixture &BackendFixture::instance() {
    static BackendFixture fixture;
    return fixture;
}

// Runs while the application object goes: the requests still under way are answered by the
// stand-in, their managers and transfer threads are deleted, and the stand-in closes, all before
// the libraries' own state is torn down.
void BackendFixture::settleAtExit() {
    // Bounds the wait, so that a request that never ends delays the exit by five seconds at most.
    const QDeadlineTimer deadline(5000);
    while (app::HttpClient::requestsInFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents leaves deferred deletions alone once no event loop runs, so they are sent by
    // hand, while the server still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // server() dereferences this pointer and must not be called from here on.
    instance().m_server.reset();
}

// Hands out the list itself: a change lasts across tests until it is set back.
QStringList &BackendFixture::connectionKinds() {
    static QStringList kinds{QStringLiteral("ethernet")};
    return kinds;
}

namespace {
QCoro::Task<QStringList> fixtureKinds() {
    // A copy: the task takes what it returns.
    QStringList kinds = BackendFixture::connectionKinds();
    co_return kinds;
}
} // namespace

void BackendFixture::answerConnectionKinds() {
    app::setConnectionKindsQuery(fixtureKinds);
}

BackendFixture::BackendFixture() {
    const QString base = root().path();
    auto paths = [&](const QString &folder) {
        const QDir dir(base + QLatin1Char('/') + folder);
        return vendorsim::TestAuthority{dir.filePath(QStringLiteral("ca.pem")),
                                        dir.filePath(QStringLiteral("server.pem")),
                                        dir.filePath(QStringLiteral("server.key"))};
    };
    m_trusted = paths(QStringLiteral("trusted"));
    m_untrusted = paths(QStringLiteral("untrusted"));

    const app::AppSettings &settings = app::AppSettings::instance();
    vendorsim::BackendServer::Options options;
    options.certificatePath = m_trusted.serverCertificatePath;
    options.privateKeyPath = m_trusted.serverKeyPath;
    // Server and app take key and IV from the same settings, so each can read what the other
    // encrypts.
    options.aesKey = settings.text("aesKey").toUtf8();
    options.aesIv = settings.text("aesIv").toUtf8();
    m_server = std::make_unique<vendorsim::BackendServer>(options);
    if (!m_server->listen())
        qFatal("the stand-in does not listen: %s", qPrintable(m_server->errorString()));
    // Qt calls the routine from the application object's destructor, when the static fixture is
    // still alive.
    qAddPostRoutine(&BackendFixture::settleAtExit);

    app::AppContext &context = app::AppContext::instance();
    context.setEnvironment(app::EnvironmentType::product);
    // Starts from the settings' configuration and replaces the base URL alone, once the server
    // listens.
    app::AppConfig config = app::AppConfig::fromSettings();
    config.apiBaseUrl = m_server->baseUrl().toString();
    context.setConfig(config);

    answerConnectionKinds();

    m_logPath = base + QStringLiteral("/operation.log");
    app::AppLogger::instance().attachSink(std::make_unique<app::LogFileSink>(
        m_logPath, app::LogFileSink::defaultSizeLimit,
        [](const QString &why) { qWarning("%s", qPrintable(why)); }));
}

QString BackendFixture::dataPath(const QString &name) const {
    return root().path() + QLatin1Char('/') + name;
}

// Makes no request: the record goes straight into the user store. The token is a parameter so that
// a test can sign in with one of its own.
void BackendFixture::signInDemoAccount(const QString &token) {
    app::AccountInfo info = app::accountInfoFromJson(
        m_server->accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info);
    info.token = token;
    app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
}

QStringList BackendFixture::logEntries(int *encrypted) const {
    QFile file(m_logPath);
    if (encrypted)
        *encrypted = 0;
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An entry is one write: the time, " INFO ", and the message, which may span lines.
    static const QRegularExpression start(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\S+Z INFO "));
    QStringList entries;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const auto match = start.match(line);
        if (!match.hasMatch()) {
            // A line without a time stamp continues the entry before it. Blank lines are dropped,
            // and so is text ahead of the first entry.
            if (!entries.isEmpty() && !line.isEmpty())
                entries.last() += QLatin1Char('\n') + line;
            continue;
        }
        QString message = line.mid(match.capturedLength());
        if (message.startsWith(QLatin1String("##Begin##")) &&
            message.endsWith(QLatin1String("##End##"))) {
            if (encrypted)
                ++*encrypted;
            // The marks are 9 and 7 characters long: "##Begin##abcd##End##" has 20, so 20 - 9 - 7
            // = 4 characters are taken from position 9, "abcd".
            message = app::decryptStoredText(message.mid(9, message.size() - 9 - 7));
        }
        entries.append(message);
    }
    return entries;
}

void BackendFixture::clearLog() const {
    QFile::remove(m_logPath);
}
