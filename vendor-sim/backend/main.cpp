// The backend stand-in as a program: prints the address it listens on and serves the seeded demo
// account until it is stopped. What its users do is kept in the state folder, so a later start
// goes on from there.
#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/downloadserver.h"
#include "vendor-sim/backend/eventhost.h"
#include "vendor-sim/backend/pushserver.h"
#include "vendor-sim/backend/speedtestserver.h"
#include "vendor-sim/backend/testauthority.h"

#include "platform/settingsfile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

// The demo account as the state folder has it: the password and the two-factor secret that sign
// it in now, after whatever the user changed in earlier starts.
void printDemoAccount(vendorsim::BackendServer &server) {
    // The same constant serves as the lookup key and as the printed text, so the line shows the
    // address the account was looked up under.
    const char *email = vendorsim::BackendServer::demoEmail;
    const auto demo = server.accounts().find(QString::fromLatin1(email));
    // The iterator refers to no account once the user has deleted the demo one, so the function
    // has to leave before demo->second is read. The rest of the start-up output goes on without
    // the account's lines.
    if (demo == server.accounts().end()) {
        std::printf("demo account: %s deleted (a start on an empty state folder seeds it again)\n",
                    email);
        return;
    }
    const vendorsim::BackendAccount &account = demo->second;
    // The byte array toUtf8() makes lives until the printf call is over, so its constData()
    // pointer may be used inside the call but not kept for a later one.
    std::printf("demo account: %s %s\n", email, account.password.toUtf8().constData());
    // An authenticator app, or "oathtool --totp -b <secret>", gives the codes it asks.
    if (account.mfaMode == vendorsim::MfaMode::off)
        std::printf("demo account two-factor: off\n");
    else
        std::printf("demo account two-factor: %s, secret %s\n",
                    account.mfaMode == vendorsim::MfaMode::bound ? "bound" : "not bound yet",
                    account.totpSecret.toUtf8().constData());
}

// A text from a request as the terminal should show it: characters that are not printable (an
// escape sequence among them) are written as \u{...}, so that they cannot act on the terminal.
QByteArray printable(const QString &text) {
    QString shown;
    for (const char32_t character : text.toUcs4()) {
        if (QChar::isPrint(character))
            shown += QString::fromUcs4(&character, 1);
        else
            shown += QStringLiteral("\\u{%1}").arg(quint32(character), 0, 16);
    }
    return shown.toUtf8();
}

// The stand-in mails nothing: each code it would mail is printed as it goes out, to be typed in
// where the sign-up or the password reset asks for it.
void printMailedCode(const QString &email, const QString &code,
                     vendorsim::BackendServer::CodePurpose purpose) {
    // The address goes through printable() because it is text from a request. The purpose has two
    // labels here: whatever is not signUp is printed as a password reset.
    std::printf(
        "verify code: %s %s (%s)\n", printable(email).constData(), code.toUtf8().constData(),
        purpose == vendorsim::BackendServer::CodePurpose::signUp ? "sign-up" : "password reset");
    // Standard output into a pipe or a file is buffered in blocks, so without the flush a code
    // could stay unseen while the program sits in its event loop.
    std::fflush(stdout);
}

} // namespace

// The servers are locals that live until exec() returns and go in reverse order of their
// declaration. The backend server is declared first because the push server holds a pointer to it
// and the event host's token check a reference; moving it below them would leave both dangling at
// exit. A failed start returns 1.
int main(int argc, char **argv) {
    // The application object has to exist before the servers, since their sockets and timers
    // depend on its event loop.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimox-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Backend stand-in of the Plimo X client"));
    parser.addHelpOption();
    // With port 0 the system picks a free port. The ports really taken are printed once the
    // servers listen, which is how a client learns them.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any)"),
                                        QStringLiteral("port"), QStringLiteral("0"));
    // There is no default value, because main() treats a missing option differently from a given
    // one: the certificates then go to a temporary folder and the users' state is not kept.
    const QCommandLineOption stateOption(
        QStringLiteral("state-dir"),
        QStringLiteral("Folder for the test authority and the state the users leave"),
        QStringLiteral("dir"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("The client's settings.json (AES key and vector)"), QStringLiteral("file"));
    const QCommandLineOption pushPortOption(QStringLiteral("push-port"),
                                            QStringLiteral("Port of the push websocket (0: any)"),
                                            QStringLiteral("port"), QStringLiteral("0"));
    parser.addOptions({portOption, stateOption, settingsOption, pushPortOption});
    const QCommandLineOption eventPortOption(
        QStringLiteral("event-port"), QStringLiteral("Port of the analytics event host (0: any)"),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption downloadPortOption(
        QStringLiteral("download-port"), QStringLiteral("Port of the download server (0: any)"),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption geoIpFileOption(
        QStringLiteral("geoip-file"),
        QStringLiteral("The GeoIP database the download server offers"), QStringLiteral("file"));
    const QCommandLineOption feedFileOption(
        QStringLiteral("feed-file"),
        QStringLiteral(
            "The update feed the download server offers (default: one without releases)"),
        QStringLiteral("file"));
    parser.addOptions({eventPortOption, downloadPortOption, geoIpFileOption, feedFileOption});
    const QCommandLineOption speedTestPortOption(
        QStringLiteral("speedtest-port"),
        QStringLiteral("Port of the speed-test transfers and URL-test files (0: any)"),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption probePortOption(
        QStringLiteral("upstream-probe-port"),
        QStringLiteral("Port of the entry router's upstream probe (0: any)"),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption pingPortOption(
        QStringLiteral("ping-port"), QStringLiteral("Port of the TCP latency target (0: any)"),
        QStringLiteral("port"), QStringLiteral("0"));
    // The paces stay text until the speed-test server has started. With the defaults the
    // accelerated download runs at 40 against 20 for the public one, twice its pace.
    const QCommandLineOption downloadRateOption(
        QStringLiteral("download-mbps"),
        QStringLiteral("Pace of the public speed-test download (0: unpaced)"),
        QStringLiteral("mbps"), QStringLiteral("20"));
    const QCommandLineOption acceleratedRateOption(
        QStringLiteral("accelerated-mbps"),
        QStringLiteral("Pace of the download through the entry point (0: unpaced)"),
        QStringLiteral("mbps"), QStringLiteral("40"));
    const QCommandLineOption uploadRateOption(
        QStringLiteral("upload-mbps"), QStringLiteral("Pace of the speed-test upload (0: unpaced)"),
        QStringLiteral("mbps"), QStringLiteral("10"));
    const QCommandLineOption probeRttOption(
        QStringLiteral("probe-rtt"),
        QStringLiteral("Round-trip time the upstream probe reports (ms)"), QStringLiteral("ms"),
        QStringLiteral("30"));
    parser.addOptions({speedTestPortOption, probePortOption, pingPortOption, downloadRateOption,
                       acceleratedRateOption, uploadRateOption, probeRttOption});
    // An option without a value name is a plain flag: it takes no argument, and isSet() is the
    // whole answer.
    const QCommandLineOption killSwitchOption(
        QStringLiteral("kill-switch-allowed"),
        QStringLiteral("The company settings let the client offer the kill switch"));
    parser.addOption(killSwitchOption);
    // process() ends the program itself for --help and for an option it does not know, so every
    // option has to be added before this call. Nothing has been written or opened by then.
    parser.process(application);

    // A std::exception thrown during the set-up, such as readFile's for a file it cannot open,
    // ends in the handler below as one line on stderr and exit code 1. The servers started so far
    // are destroyed on the way there.
    try {
        const platform::SettingsFile settings =
            platform::SettingsFile::load(parser.value(settingsOption));
        QString stateDir = parser.value(stateOption);
        // The test authority needs a folder in any case, so a temporary one stands in. An option
        // given with an empty value also lands here, but it still counts as set further down, so
        // the state is then kept in this folder.
        if (stateDir.isEmpty())
            stateDir = QDir::temp().filePath(QStringLiteral("plimox-backend"));
        // All servers below present the certificate of this one authority, so a client that trusts
        // its CA certificate, whose path is printed later, can reach each of them.
        const vendorsim::TestAuthority authority =
            vendorsim::TestAuthority::create(QDir(stateDir).filePath(QStringLiteral("authority")));

        vendorsim::BackendServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        // Key and vector come from the client's own settings, as both sides must use the same
        // ones. The text's UTF-8 bytes are used as they stand, with no hex or Base64 decoding.
        options.aesKey = settings.string("aesKey").toUtf8();
        options.aesIv = settings.string("aesIv").toUtf8();
        // toUInt() gives 0 for text that is not a number, so such a value means any free port, as
        // with the other port options.
        options.port = quint16(parser.value(portOption).toUInt());
        // Without a folder of its own the stand-in starts from its seed every time.
        if (parser.isSet(stateOption))
            options.stateDir = stateDir;
        vendorsim::BackendServer server(options);
        server.setKillSwitchAllowed(parser.isSet(killSwitchOption));
        // Connected before listen(), so that no code can go out before there is someone to print
        // it.
        QObject::connect(&server, &vendorsim::BackendServer::verificationCodeMailed, &server,
                         &printMailedCode);
        if (!server.listen()) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        vendorsim::PushServer::Options pushOptions;
        pushOptions.certificatePath = authority.serverCertificatePath;
        pushOptions.privateKeyPath = authority.serverKeyPath;
        pushOptions.port = quint16(parser.value(pushPortOption).toUInt());
        // The push server checks session tokens against the accounts of this backend, so a sign-in
        // there is what opens a websocket here.
        vendorsim::PushServer push(pushOptions, &server);
        if (!push.listen()) {
            std::fprintf(stderr, "cannot listen for the push websocket: %s\n",
                         qPrintable(push.errorString()));
            return 1;
        }
        // The URL is read only after listen() has succeeded: with port 0 the number is not known
        // earlier.
        std::printf("listening on %s\n", qPrintable(server.baseUrl().toString()));
        std::printf("ca certificate: %s\n", qPrintable(authority.caCertificatePath));
        printDemoAccount(server);
        std::printf("demo session token: %s\n", vendorsim::BackendServer::demoToken);
        std::printf("push websocket: %s\n", qPrintable(push.url().toString()));
        std::printf("kill switch allowed: %s\n", parser.isSet(killSwitchOption) ? "yes" : "no");
        // One set of options serves the event host and the download server in turn; just the port
        // is changed between the two.
        vendorsim::HttpsEndpoint::Options hostOptions;
        hostOptions.certificatePath = authority.serverCertificatePath;
        hostOptions.privateKeyPath = authority.serverKeyPath;
        hostOptions.port = quint16(parser.value(eventPortOption).toUInt());
        // A token counts as valid while the backend finds an account for it. Asking at each call,
        // instead of keeping a list, lets sign-ins made after the start count too.
        vendorsim::EventHost eventHost(hostOptions, [&server](const QString &token) {
            return server.accountForToken(token) != nullptr;
        });
        hostOptions.port = quint16(parser.value(downloadPortOption).toUInt());
        vendorsim::DownloadServer downloads(hostOptions);
        // The || stops at the first failure, so at most one of the two servers has failed when
        // their error texts are joined.
        if (!eventHost.listen() || !downloads.listen()) {
            std::fprintf(stderr, "cannot listen for the event host or the download server: %s\n",
                         qPrintable(eventHost.errorString() + downloads.errorString()));
            return 1;
        }
        // Throwing instead of returning an empty array keeps a mistyped path from being served as
        // an empty database or feed.
        auto readFile = [](const QString &path) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read " + path.toStdString());
            return file.readAll();
        };
        if (parser.isSet(geoIpFileOption))
            downloads.setGeoIpDatabase(readFile(parser.value(geoIpFileOption)));
        // The downloads are filled in after listen() but before exec(). No request is handled
        // until the event loop runs, so a client that connects early still finds them in place.
        downloads.setHelpImages();
        // Without a feed of its own the client's update check finds one that offers nothing newer.
        downloads.setFeed(parser.isSet(feedFileOption)
                              ? readFile(parser.value(feedFileOption))
                              : vendorsim::DownloadServer::feedWithoutReleases());
        vendorsim::SpeedTestServer::Options speedOptions;
        speedOptions.certificatePath = authority.serverCertificatePath;
        speedOptions.privateKeyPath = authority.serverKeyPath;
        speedOptions.port = quint16(parser.value(speedTestPortOption).toUInt());
        speedOptions.probePort = quint16(parser.value(probePortOption).toUInt());
        speedOptions.pingPort = quint16(parser.value(pingPortOption).toUInt());
        vendorsim::SpeedTestServer speedTest(speedOptions);
        if (!speedTest.listen()) {
            std::fprintf(stderr, "cannot listen for the speed tests: %s\n",
                         qPrintable(speedTest.errorString()));
            return 1;
        }
        speedTest.setDownloadRate(parser.value(downloadRateOption).toDouble());
        speedTest.setAcceleratedDownloadRate(parser.value(acceleratedRateOption).toDouble());
        speedTest.setUploadRate(parser.value(uploadRateOption).toDouble());
        speedTest.setProbeRtt(parser.value(probeRttOption).toDouble());
        // The backend is told the ports only now because they may have been chosen by the system
        // in speedTest.listen(); the option values could still be 0.
        server.setSpeedTestPorts(speedTest.port(), speedTest.pingPort());
        std::printf("speed tests: %s, upstream probe port %u, latency target port %u\n",
                    qPrintable(speedTest.url(QString()).toString()),
                    unsigned(speedTest.probePort()), unsigned(speedTest.pingPort()));
        std::printf("event host: %s\n", qPrintable(eventHost.uploadUrl().toString()));
        std::printf("download server: %s\n", qPrintable(downloads.url(QString()).toString()));
        // A script that started the program through a pipe waits for these addresses, so they have
        // to leave the buffer before exec() blocks.
        std::fflush(stdout);
        return application.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "plimox-backend: %s\n", error.what());
        return 1;
    }
}
