/*
 * Answers from a function kept in one process-wide slot when it is set, and otherwise asks Qt
 * afresh on each call, caching nothing.
 */
#include "host/trayavailability.h"

#include <QSystemTrayIcon>

#include <utility>

namespace host {

namespace {

std::function<bool()> &availabilityAnswer() {
    static std::function<bool()> answer;
    return answer;
}

} // namespace

bool isSystemTrayAvailable() {
    if (const auto &answer = availabilityAnswer())
        return answer();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void setSystemTrayAvailability(std::function<bool()> answer) {
    availabilityAnswer() = std::move(answer);
}

} // namespace host
