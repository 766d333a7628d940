/*
 * Answers console questions through the process's own descriptors, /dev/tty and /proc, keeping no
 * state between calls.
 */
#include "platform/console.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

class PosixConsole final : public Console {
public:
    bool attachToParentConsole() override { return isatty(STDOUT_FILENO) || isatty(STDERR_FILENO); }

    bool isDebuggerPresent() override {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // The label is 10 characters long, and the number after it is the tracing process:
            // "TracerPid:\t0" gives false, "TracerPid:\t812" gives true.
            if (line.startsWith("TracerPid:"))
                return line.mid(10).trimmed().toLongLong() != 0;
        }
        return false;
    }

    bool allocateConsole() override {
        // Opening /dev/tty succeeds only with a controlling terminal, so this is a probe and the
        // descriptor is not kept.
        const int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    bool reopenOnConsole(std::FILE *stream) override {
        // freopen() closes the old file first, so after a failure the stream can no longer be
        // used.
        return std::freopen("/dev/tty", "w", stream) != nullptr;
    }

    void duplicateDescriptor(int source, int target) override { ::dup2(source, target); }
};

} // namespace

std::unique_ptr<Console> createConsole() {
    return std::make_unique<PosixConsole>();
}

} // namespace platform
