#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

namespace speedtesttest {

// While it lives, no file of this process grows past `bytes`: a write beyond fails instead of
// filling the disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// The longest the event loop went without running a 10 ms timer, while it lives.
class LoopWatch {
public:
    LoopWatch() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.elapsed();
            m_longestMs = std::max(m_longestMs, now - m_lastMs);
            m_lastMs = now;
        });
        m_timer.start(10);
    }
    [[nodiscard]] qint64 longestGapMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    qint64 m_longestMs = 0;
};

// How many TCP connections of this network are established towards `port` on 127.0.0.1: the
// client ends of the transfers to a stand-in listening there.
inline int establishedConnectionsTo(quint16 port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = remote.find(':');
        // 01: established; the address as the kernel prints it, 127.0.0.1 in host order.
        if (colon == std::string::npos || state != "01" || remote.substr(0, colon) != "0100007F")
            continue;
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

} // namespace speedtesttest
