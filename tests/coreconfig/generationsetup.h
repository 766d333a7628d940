#pragma once

// What configuration generation needs around it in a test program: the preferences, the English
// texts, the module's services, and replies of the backend stand-in as it encrypts them.
#include "tests/api/backendfixture.h"

#include "app/coreconfig/install.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/localization/translator.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

namespace generationsetup {

// Call once the stand-in runs (BackendFixture::instance()).
inline void installGeneration() {
    QCoro::waitFor(app::loadPreferenceStore());
    app::appTranslator().setCurrentLocale(app::Translator::fallbackLocale());
    app::frameHooks().translate = [](const QString &key) {
        return app::appTranslator().translateKey(key);
    };
    app::coreconfig::install();
    // The toast's display time runs out at once.
    app::DialogService::instance().setDelayScheduler(
        [](int, QObject *, std::function<void()> done) { done(); });
}

// A 200 reply carrying `payload` encrypted for the demo account.
inline vendorsim::Fault encryptedReply(const nlohmann::ordered_json &payload,
                                       bool emptyCipherText = false) {
    vendorsim::BackendServer &server = BackendFixture::instance().server();
    const auto &account =
        server.accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["code"] = "0";
    envelope["msg"] = "success";
    envelope["success"] = true;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["ciphertext"] =
        emptyCipherText
            ? std::string()
            : server.encryptForAccount(account, QByteArray::fromStdString(payload.dump()))
                  .toStdString();
    envelope["data"] = data;
    vendorsim::Fault fault;
    fault.status = 200;
    fault.body = QByteArray::fromStdString(envelope.dump());
    return fault;
}

} // namespace generationsetup
