#pragma once

#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/servicemanager.h"
#include "platform/shell.h"
#include "platform/windowfinder.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace fakes {

// Every fake writes what it was asked into one shared journal, so tests can check the order of
// calls across facilities.
struct Journal {
    // Lines are only added, in the order of the calls; a test that wants a fresh start clears the
    // list itself.
    QStringList calls;
    void add(const QString &call) { calls << call; }
};

class FakeServiceManager final : public platform::ServiceManager {
public:
    explicit FakeServiceManager(Journal &journal) : m_journal(journal) {}

    bool managerReachable = true;
    bool serviceInstalled = true;
    bool queryAnswers = true;
    std::uint32_t state = platform::ServiceState::Running;
    // Goes up with each successful open and down with each close, so 0 at the end means that opens
    // and closes balance.
    int openHandles = 0;

    platform::ScHandle openSCManager(std::uint32_t access) override;
    platform::ScHandle openService(platform::ScHandle manager, const QString &name,
                                   std::uint32_t access) override;
    bool queryServiceStatusEx(platform::ScHandle service,
                              platform::ServiceStatusProcess *status) override;
    void closeServiceHandle(platform::ScHandle handle) override;

private:
    // A reference, not a copy: the journal has to outlive the fake. The same holds for the other
    // fakes here.
    Journal &m_journal;
};

class FakeProcessToken final : public platform::ProcessToken {
public:
    explicit FakeProcessToken(Journal &journal) : m_journal(journal) {}

    bool opens = true;
    // Separate from opens, so a test can let the token open and then have the query fail.
    bool queryAnswers = true;
    std::uint32_t elevation = 1;
    // Four bytes is the size of the 32-bit elevation value; another number lets a test report an
    // unexpected length.
    std::uint32_t reportedLength = 4;

    bool open() override;
    bool queryElevation(std::uint32_t *value, std::uint32_t *returnLength) override;
    void close() override;

private:
    Journal &m_journal;
};

class FakeShell final : public platform::Shell {
public:
    explicit FakeShell(Journal &journal) : m_journal(journal) {}

    QString executable = QStringLiteral("/opt/plimox/PlimoX");
    // Stays 0 until moduleFileName is called, then holds the limit of the latest call.
    int askedMaxChars = 0;

    QString moduleFileName(int maxChars) override;
    bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                      const QString &directory, int showCommand) override;

private:
    Journal &m_journal;
};

class FakeWindowFinder final : public platform::WindowFinder {
public:
    explicit FakeWindowFinder(Journal &journal) : m_journal(journal) {}

    // False by default, so findWindow returns null unless a test says that the window is there.
    bool windowExists = false;

    std::unique_ptr<platform::FoundWindow> findWindow(const QString &className,
                                                      const QString &title) override;

private:
    Journal &m_journal;
};

class FakeConsole final : public platform::Console {
public:
    explicit FakeConsole(Journal &journal) : m_journal(journal) {}

    // The first three answers are independent: for a process with no parent console that gets one
    // of its own, set parentConsole to false and leave allocates true.
    bool parentConsole = true;
    bool debugger = false;
    bool allocates = true;
    bool reopens = true;

    bool attachToParentConsole() override;
    bool isDebuggerPresent() override;
    bool allocateConsole() override;
    bool reopenOnConsole(std::FILE *stream) override;
    void duplicateDescriptor(int source, int target) override;

private:
    Journal &m_journal;
};

} // namespace fakes
