// Push messages: the text of one websocket message, handled as the push channel hands it on.
// Handling needs no open socket; the acknowledgements it sends go nowhere. A message signs the
// session out when, and only when, its notice's operateCode is 5010 or 5030; its record read,
// written and read again is the same record.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recordchecks.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/models/records.h"
#include "app/frame/sessionstate.h"
#include "app/signedin/pushchannelmanager.h"

namespace {

using nlohmann::ordered_json;

bool isSignOutCode(std::optional<qint64> code) {
    return code == 5010 || code == 5030;
}

// The notice's operateCode as the message's record reads it; none when the record cannot be read.
std::optional<qint64> recordOperateCode(const ordered_json &message) {
    std::optional<qint64> code;
    fuzz::expectingRecordErrors([&] {
        const app::PushMessage record = app::pushMessageFromJson(message);
        if (record.data)
            code = record.data->operateCode;
    });
    return code;
}

// A message that names a sign-out beyond doubt: a readable record whose operateCode is the JSON
// integer itself.
bool plainlySignsOut(const ordered_json &message) {
    const auto data = message.find("data");
    if (data == message.end() || !data->is_object())
        return false;
    const auto code = data->find("operateCode");
    return code != data->end() && code->is_number_integer() && isSignOutCode(code->get<qint64>()) &&
           isSignOutCode(recordOperateCode(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fuzz::signInAccount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    // Every message meets a signed-in session, as it would on the channel.
    app::SessionState &session = app::SessionState::instance();
    session.signState() = app::SignState::signIn();
    app::signedin::PushChannelManager::instance().handlePushMessage(text);
    const bool signedOut = session.signState().value() == app::SignState::offLine();

    const std::optional<ordered_json> message = app::parseBoundedJson(text.toStdString());
    const bool isObject = message && message->is_object();
    if (signedOut && !(isObject && isSignOutCode(recordOperateCode(*message))))
        fuzz::fail("a message without a sign-out code signed the session out");
    if (!signedOut && isObject && plainlySignsOut(*message))
        fuzz::fail("a sign-out message left the session signed in");
    if (isObject)
        fuzz::checkRecordRoundTrip(app::modelFactories(), QStringLiteral("PushMessage"), *message);
    return 0;
}
