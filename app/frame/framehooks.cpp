/*
 * Holds the process's one set of hooks and calls two of them, with a fallback when unset.
 */
#include "app/frame/framehooks.h"

namespace app {

FrameHooks &frameHooks() {
    // Built at the first call, with every hook empty.
    static FrameHooks hooks;
    return hooks;
}

QString translateKey(const QString &key) {
    const auto &translate = frameHooks().translate;
    return translate ? translate(key) : key;
}

AppLocaleCodes currentLocaleCodes() {
    const auto &current = frameHooks().currentLocaleCodes;
    return current ? current() : AppLocaleCodes{QStringLiteral("en"), QStringLiteral("US")};
}

} // namespace app
