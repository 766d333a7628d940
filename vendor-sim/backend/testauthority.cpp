/*
 * Makes a short-lived certificate authority and a server certificate by running the openssl tool
 * three times in one directory. The first run makes the authority's key and certificate, the
 * second the server's key and signing request, and the third signs that request with the
 * authority, so it needs the files of both. A failed step throws, so paths are returned only when
 * everything was made.
 */
#include "vendor-sim/backend/testauthority.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace vendorsim {

namespace {

// Blocks for up to 30 seconds. File names in the arguments are relative and resolve inside the
// directory.
void runOpenssl(const QStringList &arguments, const QString &directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is also false when the program cannot be started, so a missing openssl ends
    // here too. With the channels merged, readAll includes what the tool wrote to stderr.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw TestAuthorityError("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAll().toStdString() +
                                 process.errorString().toStdString());
    }
}

} // namespace

TestAuthority TestAuthority::create(const QString &directory, const QString &commonName) {
    if (!QDir().mkpath(directory))
        throw TestAuthorityError("cannot create " + directory.toStdString());
    const QDir dir(directory);
    TestAuthority authority{dir.filePath(QStringLiteral("ca.pem")),
                            dir.filePath(QStringLiteral("server.pem")),
                            dir.filePath(QStringLiteral("server.key"))};
    // -nodes leaves the keys without a passphrase, which openssl would otherwise ask for. Each run
    // that uses these options makes a new key.
    const QStringList ecKey{
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

    // -x509 makes req write a self-signed certificate instead of a request; CA:TRUE and
    // keyCertSign allow it to issue others.
    runOpenssl(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{
                QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        directory);
    runOpenssl(QStringList{QStringLiteral("req")} + ecKey +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                               QStringLiteral("-out"), QStringLiteral("server.csr"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
               directory);
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TestAuthorityError("cannot write " + extensions.fileName().toStdString());
    // TLS clients compare the host with subjectAltName, so the loopback addresses must be listed
    // beside the name.
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                     "basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    // Closing writes the buffered text out before openssl reads the file.
    extensions.close();
    runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-extfile"), QStringLiteral("server.ext")},
               directory);
    return authority;
}

} // namespace vendorsim
