#pragma once

#include "tests/api/backendfixture.h"
#include "vendor-sim/backend/pushserver.h"

#include <QFileInfo>

#include <memory>

// The stand-in's push websocket beside the backend fixture, signed by the same trusted authority.
// Call before the first use of the backend fixture: its URL goes into the settings the
// application's configuration is filled from.
inline std::unique_ptr<vendorsim::PushServer> startPushServer() {
    const QString settingsPath = QString::fromLocal8Bit(qgetenv("PLIMOX_SETTINGS"));
    const QString base = QFileInfo(settingsPath).path();
    vendorsim::PushServer::Options options;
    options.certificatePath = base + QStringLiteral("/trusted/server.pem");
    options.privateKeyPath = base + QStringLiteral("/trusted/server.key");
    auto push = std::make_unique<vendorsim::PushServer>(options);
    if (!push->listen())
        qFatal("the push stand-in does not listen: %s", qPrintable(push->errorString()));

    BackendFixture::overrideSetting("webSocketUrl", push->url().toString());

    // Handshakes now need a session of the backend.
    push->setAccounts(&BackendFixture::instance().server());
    return push;
}
