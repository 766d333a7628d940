#include "app/core/nativechannels.h"
#include "app/signedin/pushchannelmanager.h"

namespace app::signedin {

void installPushServices() {
    // Texts the native side received on its own websocket take the same road as ours.
    nativeChannelHooks().handlePushMessage = [](const QString &message) {
        PushChannelManager::instance().handlePushMessage(message);
    };
}

} // namespace app::signedin
