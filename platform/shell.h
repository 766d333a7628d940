#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

namespace ShowCommand {
inline constexpr int Hide = 0;
inline constexpr int Normal = 1;
inline constexpr int Show = 5;
} // namespace ShowCommand

class Shell {
public:
    virtual ~Shell() = default;

    // The full path of the running executable, cut to at most `maxChars - 1` characters.
    virtual QString moduleFileName(int maxChars) = 0;
    // Starts `file` through the shell with `verb` ("runas" asks for elevation, "open" opens a
    // document or URL); answers whether the start was handed over.
    virtual bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                              const QString &directory, int showCommand) = 0;
    // As shellExecute, then calls `finished` on this thread once the program has ended (or was
    // given up on after a bounded time), at once when it did not start. A shell that cannot see
    // the end calls it at once.
    virtual bool shellExecuteThen(const QString &verb, const QString &file,
                                  const QString &parameters, const QString &directory,
                                  int showCommand, std::function<void()> finished) {
        const bool started = shellExecute(verb, file, parameters, directory, showCommand);
        finished();
        return started;
    }
};

// On this machine "runas" goes through pkexec, "open" through xdg-open; any other verb starts the
// file itself. Parameters are split as a Windows command line would be. The address commands of
// ipconfig are logged and run (as nmcli networking off/on) only when the setting networkCommands
// is "system".
std::unique_ptr<Shell> createShell();

} // namespace platform
