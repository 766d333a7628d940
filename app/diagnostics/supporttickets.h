#pragma once

#include "app/api/backendapi.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::diagnostics {

// The creation time of the built-in help entries and of their answers: 2023-09-06 04:00:00 UTC.
inline constexpr qint64 helpEntryTimestamp = 1693972800000;
// A ticket or an answer carries at most this many images.
inline constexpr int maxAttachments = 4;

// The two built-in help entries, "howToConnect" first: closed tickets whose type is the key.
[[nodiscard]] QList<WorkTicket> faqTickets();
// The answer images of a help entry on the help-image host; none for an unknown type.
[[nodiscard]] QStringList helpAnswerUrls(const QString &type);
// A help entry is a ticket with a type; an empty type counts as none.
[[nodiscard]] bool isHelpEntry(const WorkTicket &ticket);
[[nodiscard]] bool isClosedTicket(const WorkTicket &ticket);

// The local time of a backend time stamp in milliseconds; none below 1 and none for a value no
// date can hold, so one bad stamp costs its message its time and nothing more.
[[nodiscard]] std::optional<QDateTime> timestampToDateTime(qint64 milliseconds);

// "%s minutes ago" and the rest, by whole minutes, hours, days, months of 30 and years of 365
// days; anything under a minute, or in the future, is one minute. A stamp beyond the dates'
// range counts as the range's end.
[[nodiscard]] QString formatTicketAge(qint64 timestamp, const QDateTime &now);

struct ConversationUser {
    QString id;
    std::optional<QString> name;
};

enum class MessageKind { text, image, finish };

struct ConversationMessage {
    QString id;
    MessageKind kind = MessageKind::text;
    QString authorId;
    std::optional<QDateTime> createdAt;
    // The text of a text message.
    QString text;
    // The image URL of an image message.
    QString source;
};

// The id of the user's own messages, and the one finish card of a conversation.
inline constexpr const char *mineUserId = "mine";
inline constexpr const char *finishMessageId = "finish";

// The messages of one conversation as the chat view shows them. Each row knows whether it opens a
// new day, so the view puts one time header above the first message of each day.
class ConversationModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        AuthorRole,
        MineRole,
        TextRole,
        SourceRole,
        TimeTextRole,
        ShowsHeaderRole
    };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void replace(QList<ConversationMessage> messages);
    // A message already in the list (by id) is not added twice; answers whether it was added.
    bool append(ConversationMessage message);
    [[nodiscard]] bool contains(const QString &id) const;
    [[nodiscard]] const QList<ConversationMessage> &messages() const { return m_messages; }
    // Whether the message at `row` gets a time header: it has a time, and it is the first or the
    // one before it was made on another day (or has no time).
    [[nodiscard]] bool showsHeader(int row) const;

private:
    QList<ConversationMessage> m_messages;
};

// Starts a one-shot timer; dropping the handle cancels it.
using OneShotTimers =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>;
[[nodiscard]] OneShotTimers eventLoopOneShots();

// One ticket's conversation with support: its messages, the users in it, whether it is closed,
// and the finish card that offers closing once support has answered.
class TicketConversation : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds finishCardDelay{10};

    explicit TicketConversation(WorkTicket ticket, OneShotTimers timers = eventLoopOneShots(),
                                QObject *parent = nullptr);
    ~TicketConversation() override;

    [[nodiscard]] const WorkTicket &ticket() const { return m_ticket; }
    [[nodiscard]] bool closed() const { return m_closed; }
    [[nodiscard]] ConversationModel *model() const { return m_model; }
    [[nodiscard]] bool finishCardPending() const { return bool(m_finishTimer); }
    // The user of an id; one that is not registered has that id and no name.
    [[nodiscard]] ConversationUser resolveUser(const QString &id) const;

    // The start: the help entry's canned answer, or the conversation from the backend.
    QCoro::Task<> start();
    QCoro::Task<> loadConversation();
    // Sends the answer and reloads; false (with the backend's message shown) when it was not
    // accepted, so the composer keeps what the user wrote. Nothing is sent when both are empty.
    QCoro::Task<bool> reply(QString text, QStringList images);
    // Closes the ticket on the backend; true once it is closed.
    QCoro::Task<bool> closeTicket();
    void showFinishCard();
    void cancelFinishTimer();

Q_SIGNALS:
    void closedChanged();

private:
    void registerUser(const QString &id, const QString &name);
    void appendEntryMessages(QList<ConversationMessage> &list, qint64 timestamp,
                             const QStringList &images, bool fromSupport, const QString &text);
    void buildHelpConversation(const QString &type);

    WorkTicket m_ticket;
    OneShotTimers m_timers;
    bool m_closed = true;
    ConversationModel *m_model;
    QMap<QString, ConversationUser> m_users;
    std::shared_ptr<void> m_finishTimer;
};

// The user's tickets followed by the two help entries; a failed query leaves only the help
// entries and shows nothing.
QCoro::Task<QList<WorkTicket>> loadTicketList();

// The packed logs as the archive part of a new ticket. When the logs cannot be packed the empty
// archive goes instead, so a ticket never waits on its logs.
QCoro::Task<MultipartFile> packTicketLogs();

// A picked file goes with a ticket or an answer only when its content is a JPEG or PNG image and
// it is no larger than this.
inline constexpr qint64 maxAttachmentBytes = qint64(20) * 1024 * 1024;

enum class AttachmentFault { none, unreadable, notAnImage, tooLarge };

// "image/jpeg" or "image/png" by the signature the bytes begin with; empty for anything else.
[[nodiscard]] QByteArray imageTypeOf(const QByteArray &head);
// What keeps the file from being attached, by its size and its first bytes. It reads the file,
// which may sit on a disk that answers slowly, so the loop asks checkAttachments instead.
[[nodiscard]] AttachmentFault attachmentFault(const QString &path);
// The fault of each file, in order, found on a worker; a file the worker did not get to counts
// as unreadable.
QCoro::Task<QList<AttachmentFault>> checkAttachments(QStringList paths);

// The files as image parts, in order, read whole on a worker. None when any of them cannot go as
// it is now (it was changed, removed or made unreadable since it was picked): the "error" toast
// is shown and the reason logged, and the caller sends nothing.
QCoro::Task<std::optional<QList<MultipartFile>>> readImageParts(QStringList paths);
// The file name extensions the file chooser offers, in lower case.
[[nodiscard]] const QStringList &attachableImageExtensions();

// A new ticket with the packed logs and the images. The loading overlay covers it and is closed
// on every path. True once the backend accepted it.
QCoro::Task<bool> submitTicket(QString content, QStringList images);
// The reply page's answer: refused when the text is empty.
QCoro::Task<bool> replyFromReplyPage(WorkTicket ticket, QString text, QStringList images);
// The feedback form's problem report.
QCoro::Task<bool> submitProblemReport(QString email, QString problem);

// Asks the user for image files; an empty list when the user cancelled.
using ImageChooser = std::function<QCoro::Task<QStringList>()>;
// The host's file chooser, for several files: first the group "Images" of every attachable
// image, then the groups "JPEGs" and "PNGs".
QCoro::Task<QStringList> chooseImageFiles();
// The attachments after a pick: the chosen images appended in the chooser's order, or, when they
// would pass the limit, the list unchanged with the toast that names how many remain. A chosen
// file that is not an image by its content, is too large or cannot be read is refused with the
// "error" toast.
QCoro::Task<QStringList> pickAttachmentImages(QStringList attached,
                                              ImageChooser chooser = chooseImageFiles);

} // namespace app::diagnostics
