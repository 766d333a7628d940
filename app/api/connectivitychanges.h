#pragma once

#include <QObject>
#include <QStringList>

namespace app {

// The connectivity plug-in's change events ("onConnectivityChanged" on the channel
// "connectivity"), handed to every listener in the application. The channel takes one handler per
// side, so whoever serves it hands each event on with publish() and listeners connect here.
class ConnectivityChanges : public QObject {
    Q_OBJECT

public:
    static ConnectivityChanges &instance();

    // Tells every listener the connection kinds after a change.
    static void publish(const QStringList &kinds);
    // Serves the channel with a handler that only publishes, for a process where nothing else
    // serves it.
    static void serveChannel();

Q_SIGNALS:
    // The connection kinds after the change ("ethernet", "wifi", "none", ...).
    void changed(const QStringList &kinds);

private:
    ConnectivityChanges() = default;
};

} // namespace app
