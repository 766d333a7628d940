/*
 * Answers platform calls from plain fields that a test sets beforehand, and writes most of the
 * calls to the shared journal as short text lines. No real service, token, window or console is
 * touched. Tests compare the journal text, so its wording is part of what they rely on.
 */
#include "tests/fakes/fakeplatform.h"

namespace fakes {

namespace {

// Both actions succeed and only leave a line in the journal that the finder passed on.
class FakeFoundWindow final : public platform::FoundWindow {
public:
    explicit FakeFoundWindow(Journal &journal) : m_journal(journal) {}
    bool showNormal() override {
        m_journal.add(QStringLiteral("showNormal"));
        return true;
    }
    bool setForeground() override {
        m_journal.add(QStringLiteral("setForeground"));
        return true;
    }

private:
    Journal &m_journal;
};

} // namespace

platform::ScHandle FakeServiceManager::openSCManager(std::uint32_t) {
    // The line is written before the outcome is decided, so failed attempts show in the journal
    // too.
    m_journal.add(QStringLiteral("openSCManager"));
    if (!managerReachable)
        return 0;
    ++openHandles;
    // The manager is handle 1 and a service is handle 2; 0 means failure and is not counted as
    // open.
    return 1;
}

platform::ScHandle FakeServiceManager::openService(platform::ScHandle, const QString &name,
                                                   std::uint32_t) {
    m_journal.add(QStringLiteral("openService ") + name);
    if (!serviceInstalled)
        return 0;
    ++openHandles;
    return 2;
}

bool FakeServiceManager::queryServiceStatusEx(platform::ScHandle,
                                              platform::ServiceStatusProcess *status) {
    m_journal.add(QStringLiteral("queryServiceStatus"));
    if (!queryAnswers)
        return false;
    // Only the state is filled in; the other fields of the status keep what the caller put there.
    status->currentState = state;
    return true;
}

void FakeServiceManager::closeServiceHandle(platform::ScHandle) {
    // The handle is not looked at. With the manager open and the service missing the count is 1;
    // closing the manager gives 0, and closing the failed handle as well would give -1.
    --openHandles;
}

bool FakeProcessToken::open() {
    m_journal.add(QStringLiteral("openToken"));
    return opens;
}

// On failure neither output is written, so the caller's own starting values remain.
bool FakeProcessToken::queryElevation(std::uint32_t *value, std::uint32_t *returnLength) {
    m_journal.add(QStringLiteral("queryElevation"));
    if (!queryAnswers)
        return false;
    *value = elevation;
    *returnLength = reportedLength;
    return true;
}

void FakeProcessToken::close() {
    m_journal.add(QStringLiteral("closeToken"));
}

QString FakeShell::moduleFileName(int maxChars) {
    // The limit is noted for the test but not applied: the path comes back whole.
    askedMaxChars = maxChars;
    return executable;
}

bool FakeShell::shellExecute(const QString &verb, const QString &file, const QString &parameters,
                             const QString &, int showCommand) {
    // The verb "open", file "/a", parameters "-b" and show command 1 give "shellExecute open /a
    // [-b] 1". The directory is left out of the line.
    m_journal.add(
        QStringLiteral("shellExecute %1 %2 [%3] %4").arg(verb, file, parameters).arg(showCommand));
    return true;
}

std::unique_ptr<platform::FoundWindow> FakeWindowFinder::findWindow(const QString &className,
                                                                    const QString &title) {
    m_journal.add(QStringLiteral("findWindow %1 %2").arg(className, title));
    if (!windowExists)
        return nullptr;
    return std::make_unique<FakeFoundWindow>(m_journal);
}

bool FakeConsole::attachToParentConsole() {
    m_journal.add(QStringLiteral("attachParentConsole"));
    return parentConsole;
}

bool FakeConsole::isDebuggerPresent() {
    // This query leaves no line in the journal.
    return debugger;
}

bool FakeConsole::allocateConsole() {
    m_journal.add(QStringLiteral("allocateConsole"));
    return allocates;
}

bool FakeConsole::reopenOnConsole(std::FILE *stream) {
    // A stream other than stdout is written down as stderr.
    m_journal.add(stream == stdout ? QStringLiteral("reopen stdout")
                                   : QStringLiteral("reopen stderr"));
    return reopens;
}

void FakeConsole::duplicateDescriptor(int source, int target) {
    m_journal.add(QStringLiteral("dup %1 %2").arg(source).arg(target));
}

} // namespace fakes
