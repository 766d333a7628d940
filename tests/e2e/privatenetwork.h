#pragma once

#include <string>

namespace e2e {

// Where a walk's network is.
struct WalkNetwork {
    // In a network namespace of its own: loopback and one veth link with a default route, as a
    // machine with one network has them.
    bool isPrivate = false;
    // Why the walk shares the machine's network instead; empty when it does not.
    std::string reason;
    // Why the private network's link is no Ethernet card, as a machine's own link is; empty when
    // it is one.
    std::string cardReason;
};

// Moves this process into a network namespace of its own, and into a mount namespace whose /sys
// shows that namespace's interfaces, so that everything it starts afterwards (the stand-ins, the
// display, the program and the service the program installs) meets only the others: two walks, or
// a walk and a demo, never share the service's fixed port. The link is an Ethernet card there, with
// the device a card has, so that the walk's machine is on a network as a desktop is. Call it first
// thing, before any thread starts. Where this machine does not allow it (no privilege, no `ip`
// tool) the process stays in the machine's network, as walks ran before. It comes back once the
// links have their addresses, so that nothing in the network changes while the walk runs. Runs
// once per process, and says on the standard error where the walk's network is; later calls answer
// the first call's outcome.
const WalkNetwork &enterPrivateNetwork();

} // namespace e2e
