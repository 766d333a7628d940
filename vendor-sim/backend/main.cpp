// The backend stand-in as a program: prints the address it listens on and serves the seeded demo
// account until it is stopped.
#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/testauthority.h"

#include "platform/settingsfile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimox-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Backend stand-in of the Plimo X client"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any)"),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Folder for the test authority"),
                                         QStringLiteral("dir"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("The client's settings.json (AES key and vector)"), QStringLiteral("file"));
    parser.addOptions({portOption, stateOption, settingsOption});
    parser.process(application);

    try {
        const platform::SettingsFile settings =
            platform::SettingsFile::load(parser.value(settingsOption));
        QString stateDir = parser.value(stateOption);
        if (stateDir.isEmpty())
            stateDir = QDir::temp().filePath(QStringLiteral("plimox-backend"));
        const vendorsim::TestAuthority authority =
            vendorsim::TestAuthority::create(QDir(stateDir).filePath(QStringLiteral("authority")));

        vendorsim::BackendServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        options.aesKey = settings.string("aesKey").toUtf8();
        options.aesIv = settings.string("aesIv").toUtf8();
        options.port = quint16(parser.value(portOption).toUInt());
        vendorsim::BackendServer server(options);
        if (!server.listen()) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        std::printf("listening on %s\n", qPrintable(server.baseUrl().toString()));
        std::printf("ca certificate: %s\n", qPrintable(authority.caCertificatePath));
        std::printf("demo account: %s %s\n", vendorsim::BackendServer::demoEmail,
                    vendorsim::BackendServer::demoPassword);
        std::printf("demo session token: %s\n", vendorsim::BackendServer::demoToken);
        std::fflush(stdout);
        return application.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "plimox-backend: %s\n", error.what());
        return 1;
    }
}
