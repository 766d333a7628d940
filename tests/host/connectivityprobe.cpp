// Runs inside a network namespace of its own: prints the connectivity kinds, brings a link up and
// prints the kinds the monitor reports for the change.
#include "platform/connectivity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {
// Joins the kind names with commas; an empty list gives an empty string, so the line then ends
// after its first word and a space.
QByteArray names(const QList<platform::ConnectivityKind> &kinds) {
    QStringList list;
    for (auto kind : kinds)
        list << platform::connectivityKindName(kind);
    return list.join(QLatin1Char(',')).toUtf8();
}
} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    auto monitor = platform::createConnectivityMonitor();
    std::printf("before %s\n", names(monitor->current()).constData());
    // A piped stdout is buffered in blocks, so without this flush a reader would not see the first
    // line before the link changes.
    std::fflush(stdout);
    QObject::connect(monitor.get(), &platform::ConnectivityMonitor::changed, &application,
                     [](const QList<platform::ConnectivityKind> &kinds) {
                         std::printf("changed %s\n", names(kinds).constData());
                         QCoreApplication::exit(0);
                     });
    // Fires once exec() runs, after the handler above is connected. Each command blocks until it
    // ends, and both ends of the pair are set up.
    QTimer::singleShot(0, &application, [] {
        QProcess::execute(QStringLiteral("ip"),
                          {"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
        QProcess::execute(QStringLiteral("ip"), {"link", "set", "v0", "up"});
        QProcess::execute(QStringLiteral("ip"), {"link", "set", "v1", "up"});
    });
    // With no change within ten seconds the exit code is 2, against 0 after a reported change.
    QTimer::singleShot(10000, &application, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}
