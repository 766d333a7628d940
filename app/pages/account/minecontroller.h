#pragma once

#include "app/frame/pagecontroller.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace app::accountpages {

// What the mine page keeps of its own: the application's version text, empty until it is read.
class MineState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by MineController")
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)

public:
    using QObject::QObject;

    [[nodiscard]] const QString &version() const { return m_version; }
    void setVersion(const QString &version);

Q_SIGNALS:
    void versionChanged();

private:
    QString m_version;
};

// The controller of the settings tab: who is signed in, which menu entries show, the unread mark
// of the feedback entry, and the guarded opening of every entry. It lives as long as the shell.
class MineController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the main shell")
    Q_PROPERTY(app::accountpages::MineState *state READ state CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    // The current account's e-mail; "" without an account or an e-mail.
    Q_PROPERTY(QString email READ email NOTIFY sessionChanged)
    // The company settings enable the company's features (the application optimization entry).
    Q_PROPERTY(bool companyEnabled READ companyEnabled NOTIFY sessionChanged)
    Q_PROPERTY(bool hasUnreadTicketReply READ hasUnreadTicketReply NOTIFY unreadChanged)

public:
    explicit MineController(QObject *parent = nullptr);

    [[nodiscard]] MineState *state() const { return m_state; }
    [[nodiscard]] bool signedIn() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] bool companyEnabled() const;
    [[nodiscard]] bool hasUnreadTicketReply() const;

    // A menu entry: signed out, an entry that needs a user starts the browser sign-in instead; an
    // entry that needs a stopped connection refuses while connected. Returns at once.
    Q_INVOKABLE void openEntry(const QString &route, bool needsSignIn = false,
                               bool needsDisconnected = false);
    // The user card: the browser sign-in when signed out, else the account page.
    Q_INVOKABLE void openAccountOrSignIn();

    void onInit() override;
    // Reads the version text once the tab has been drawn.
    void onReady() override;

Q_SIGNALS:
    void sessionChanged();
    void unreadChanged();

private:
    MineState *m_state;
};

// Completes when the opened page has closed again (at once when it opened nothing); afterwards a
// signed-in user's unread-ticket flag is fetched again.
QCoro::Task<> openMineEntry(QString route, bool needsSignIn = false,
                            bool needsDisconnected = false);

// Registers the settings tab's controller unless one is registered.
void registerMineController();
// The shell's controller of the settings tab, registered at its first lookup unless one is.
MineController *mineController();

// The settings tab's view asks for its controller through this.
class MinePageBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QObject *controller() const;
};

} // namespace app::accountpages
