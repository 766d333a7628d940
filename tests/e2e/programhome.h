#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace e2e {

class TrayHost;
class XDisplay;

// Marks every descriptor the test inherited or opened beyond the standard three as closed on
// exec, so that the programs it starts, and the service they install, which runs detached and
// may outlive the test, hold none of them: not the machine-wide lock the test runs under (a held
// copy would block every later run) nor the test's connections.
void keepDescriptorsFromChildren();

// Points the five XDG folders of `environment` into `home`, made there private, as a desktop
// makes them.
void usePrivateXdgFolders(QProcessEnvironment &environment, const QString &home);

// The environment of the program under test (keepDescriptorsFromChildren() is applied first): the
// private display and tray, the five XDG folders under `home` (private, as a desktop makes them),
// the service stand-in's transcript there, and no settings override.
QProcessEnvironment programEnvironment(const QString &home, const XDisplay &display,
                                       const TrayHost &tray);

// Ends the program when it still runs, and the service stand-in it installed for the user of
// `home`, which runs detached and would outlive the test.
void endProgramAndService(QProcess &program, const QString &home);

} // namespace e2e
