#pragma once

#include <cstdio>
#include <memory>

namespace platform {

class Console {
public:
    virtual ~Console() = default;

    virtual bool attachToParentConsole() = 0;
    virtual bool isDebuggerPresent() = 0;
    virtual bool allocateConsole() = 0;
    // Reopens `stream` on the console device for writing.
    virtual bool reopenOnConsole(std::FILE *stream) = 0;
    // Makes descriptor `target` a duplicate of `source`.
    virtual void duplicateDescriptor(int source, int target) = 0;
};

// On this machine a process inherits its parent's terminal, which counts as the parent's console;
// a new console is the controlling terminal, and a debugger is a tracer of the process.
std::unique_ptr<Console> createConsole();

} // namespace platform
