// Push messages: the text of one websocket message, handled as the push channel hands it on.
// Handling needs no open socket; the acknowledgements it sends go nowhere.

#include "tests/fuzz/fuzzsupport.h"

#include "app/frame/sessionstate.h"
#include "app/signedin/pushchannelmanager.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fuzz::signInAccount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Every message meets a signed-in session, as it would on the channel.
    app::SessionState::instance().signState() = app::SignState::signIn();
    app::signedin::PushChannelManager::instance().handlePushMessage(
        QString::fromUtf8(fuzz::bytesOf(data, size)));
    return 0;
}
