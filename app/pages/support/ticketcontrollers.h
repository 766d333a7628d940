#pragma once

#include "app/diagnostics/supporttickets.h"
#include "app/frame/pagecontroller.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace app::support {

// The images picked for one ticket or answer, at most four, in the order picked.
class AttachmentList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a form's controller")
    Q_PROPERTY(QStringList paths READ paths NOTIFY pathsChanged)
    Q_PROPERTY(int limit READ limit CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] const QStringList &paths() const { return m_paths; }
    [[nodiscard]] int limit() const { return diagnostics::maxAttachments; }
    void setPaths(QStringList paths);
    // The picked file as a URL for the image tiles: a name may hold '#' or '?'.
    [[nodiscard]] Q_INVOKABLE QUrl sourceOf(int index) const;

    // Opens the file chooser and adds what it answers, unless that passes the limit.
    Q_INVOKABLE void pick();
    Q_INVOKABLE void remove(int index);
    // The picked image in the full-window viewer.
    Q_INVOKABLE void view(int index);
    void clear() { setPaths({}); }

    // The chooser the add tile opens; the host's file dialog unless a test sets another.
    static void setChooser(diagnostics::ImageChooser chooser);

Q_SIGNALS:
    void pathsChanged();

private:
    QStringList m_paths;
    bool m_picking = false;
};

// Shows an image alone over the whole window, with a close button; Esc closes it too.
void showImageViewer(const QString &source);

// The rows of the ticket list.
class TicketListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ContentRole = Qt::UserRole + 1,
        AgeRole,
        StatusTextRole,
        StatusColourRole,
        UnreadRole
    };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setTickets(QList<WorkTicket> tickets);
    [[nodiscard]] const QList<WorkTicket> &tickets() const { return m_tickets; }
    // The texts of the status badge by orderStatus: "open", "closed", "progress", or none.
    [[nodiscard]] static QString statusKey(const QString &orderStatus);
    [[nodiscard]] static QColor statusColour(const QString &orderStatus);

private:
    QList<WorkTicket> m_tickets;
};

// "/reportRecordList": the user's tickets and the help entries.
class ReportListController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QAbstractListModel *tickets READ tickets CONSTANT)
    Q_PROPERTY(QAbstractListModel *placeholders READ placeholders CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    ReportListController();
    // The tickets load once the page has been drawn.
    void onReady() override;

    [[nodiscard]] QAbstractListModel *tickets() const { return m_tickets; }
    [[nodiscard]] QAbstractListModel *placeholders() const { return m_placeholders; }
    [[nodiscard]] bool loading() const { return m_tickets->rowCount() == 0; }
    [[nodiscard]] const QList<WorkTicket> &ticketList() const { return m_tickets->tickets(); }

    QCoro::Task<> loadTicketList();
    Q_INVOKABLE void openTicket(int row);
    Q_INVOKABLE void addReport();

Q_SIGNALS:
    void loadingChanged();

private:
    TicketListModel *m_tickets;
    TicketListModel *m_placeholders;
};

// "/reportDetails": one ticket's conversation, the composer and the finish card.
class ReportDetailsController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QAbstractListModel *messages READ messages NOTIFY conversationChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY closedChanged)
    Q_PROPERTY(
        QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(AttachmentList *attachments READ attachments CONSTANT)

public:
    explicit ReportDetailsController(
        diagnostics::OneShotTimers timers = diagnostics::eventLoopOneShots());
    // Takes the ticket of the route; the conversation fills once the page has been drawn.
    void onInit() override;
    void onReady() override;
    void onClose() override;

    [[nodiscard]] QAbstractListModel *messages() const;
    [[nodiscard]] bool closed() const;
    [[nodiscard]] const QString &composerText() const { return m_composerText; }
    void setComposerText(const QString &text);
    [[nodiscard]] AttachmentList *attachments() const { return m_attachments; }
    [[nodiscard]] diagnostics::TicketConversation *conversation() const {
        return m_conversation.get();
    }

    // Sends the composer's text and images; they stay until the backend accepted them.
    Q_INVOKABLE void send();
    // The finish card's "Solved": asks, then closes the ticket and goes back to the list.
    Q_INVOKABLE void confirmFinished();
    Q_INVOKABLE void showImage(const QString &source);

    QCoro::Task<> sendComposer();
    QCoro::Task<> closeTicketFlow();

Q_SIGNALS:
    void conversationChanged();
    void closedChanged();
    void composerTextChanged();

private:
    diagnostics::OneShotTimers m_timers;
    std::unique_ptr<diagnostics::TicketConversation> m_conversation;
    QString m_composerText;
    AttachmentList *m_attachments;
    bool m_sending = false;
};

// "/reportProblem": a new ticket with images and the packed logs.
class ReportProblemController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(AttachmentList *attachments READ attachments CONSTANT)
    // The submit button's tap guard: on while a submission runs and for a second after.
    Q_PROPERTY(bool submitBlocked READ submitBlocked NOTIFY submitBlockedChanged)

public:
    static constexpr std::chrono::seconds guardAfterSubmit{1};

    ReportProblemController();
    // A text the route was opened with becomes the form's content once the page has been drawn.
    void onReady() override;

    [[nodiscard]] const QString &content() const { return m_content; }
    void setContent(const QString &content);
    [[nodiscard]] AttachmentList *attachments() const { return m_attachments; }
    [[nodiscard]] bool submitBlocked() const { return m_submitBlocked; }

    Q_INVOKABLE void submit();
    QCoro::Task<> submitTicket();

Q_SIGNALS:
    void contentChanged();
    void submitBlockedChanged();

private:
    void setSubmitBlocked(bool blocked);

    QString m_content;
    AttachmentList *m_attachments;
    bool m_submitBlocked = false;
};

// "/replyProblem": an answer to a ticket from its own page.
class ReplyProblemController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(AttachmentList *attachments READ attachments CONSTANT)

public:
    ReplyProblemController();
    void onInit() override;

    [[nodiscard]] const QString &content() const { return m_content; }
    void setContent(const QString &content);
    [[nodiscard]] AttachmentList *attachments() const { return m_attachments; }

    Q_INVOKABLE void submit();
    QCoro::Task<> replyFromReplyPage();

Q_SIGNALS:
    void contentChanged();

private:
    WorkTicket m_ticket;
    QString m_content;
    AttachmentList *m_attachments;
};

// "/feedback": a problem text and a contact address for the problem-report endpoint.
class FeedbackController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)

public:
    void onInit() override;
    void onReady() override;

    [[nodiscard]] const QString &content() const { return m_content; }
    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] bool canSubmit() const { return m_canSubmit; }
    void setContent(const QString &content);
    void setEmail(const QString &email);

    Q_INVOKABLE void submit();
    QCoro::Task<> submitFeedback();

Q_SIGNALS:
    void formChanged();

private:
    void validateFeedbackForm();

    QString m_content;
    QString m_email;
    bool m_canSubmit = false;
};

// The ticket a details or reply page was opened with: the route argument "workTicket".
[[nodiscard]] WorkTicket ticketArgument(const QVariant &arguments);
[[nodiscard]] QVariantMap ticketArguments(const WorkTicket &ticket);

} // namespace app::support
