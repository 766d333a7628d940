// A scripted service for the service-manager tests: it keeps the manager's contract and answers
// each control code as the test needs. It writes its service name to the file named by
// STUB_NAME_FILE when set.
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

// The name file is written first, so it exists even in the STUB_EXIT_AT_ONCE run. The exit status
// tells 3 for that early exit from 2 for a socket that cannot be opened.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString nameFile = qEnvironmentVariable("STUB_NAME_FILE");
    if (!nameFile.isEmpty()) {
        QFile file(nameFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(qgetenv("PLIMOX_SERVICE_NAME"));
    }
    if (qEnvironmentVariableIsSet("STUB_EXIT_AT_ONCE"))
        return 3;
    const QString path = qEnvironmentVariable("PLIMOX_SERVICE_CONTROL");
    // A stub that was killed leaves its socket file behind, and listen() would fail on an address
    // still in use.
    QLocalServer::removeServer(path);
    QLocalServer server;
    if (!server.listen(path))
        return 2;
    QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &app] {
                // Only whole lines are handled. Part of a code stays buffered until its newline
                // arrives, and two codes arriving together get two answers in order.
                while (socket->canReadLine()) {
                    const QByteArray code = socket->readLine().trimmed();
                    if (code == "1") {
                        socket->write("ok\n");
                        socket->flush();
                        // Queued, so that this handler finishes and the answer is flushed before
                        // the event loop ends.
                        QMetaObject::invokeMethod(&app, &QCoreApplication::quit,
                                                  Qt::QueuedConnection);
                    } else if (code == "129") {
                        socket->write("error 1061\n");
                    } else if (code == "130") {
                        // Neither "ok" nor "error N", so the manager has to cope with an answer it
                        // cannot parse.
                        socket->write("garbage\n");
                    } else {
                        socket->write("ok\n");
                    }
                    socket->flush();
                }
            });
        }
    });
    return app.exec();
}
