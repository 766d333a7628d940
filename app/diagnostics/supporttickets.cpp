/*
 * Carries the support ticket flows: listing tickets, showing one as a conversation, and
 * submitting, answering or closing it with images and packed logs. A WorkTicket and its replies
 * become ConversationMessages in TicketConversation, which hands them to the ConversationModel as
 * one new list; start() has to run before any message appears. Built-in help entries travel as
 * closed tickets with a type and get their answer locally instead of from the backend. Images are
 * checked by content on a worker thread, once when picked and again when read for sending, since a
 * file can change in between. Flows show a loading overlay through a scope guard and report the
 * outcome as a toast.
 */
#include "app/diagnostics/supporttickets.h"

#include "app/diagnostics/checkpoint.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/logarchive.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/workerjob.h"

#include "engine/methodchannel.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantList>

#include <algorithm>

namespace app::diagnostics {

namespace {

// Dates run to plus or minus 8.64e15 ms around the epoch; a stamp beyond that names no time.
constexpr qint64 timestampLimit = 8640000000000000;

// A function with a parameter called `text` hides this one and has to write diagnostics::text.
QString text(const char *key) {
    return translateKey(QString::fromLatin1(key));
}

// Fills each "%s" of the translation with the count; a translation without the placeholder comes
// back unchanged.
QString withCount(const char *key, qint64 count) {
    return text(key).replace(QStringLiteral("%s"), QString::number(count));
}

// Empty when there is no account or it has no address. It serves both as the display name of the
// user's own messages and as the address sent with a ticket.
QString accountEmail() {
    const std::optional<AccountInfo> account = currentAccountInfo();
    return account && account->email ? *account->email : QString();
}

// Also serves as the author id of the support's messages, not just as their name. Empty while the
// context has no configuration.
QString supportName() {
    const AppContext &context = AppContext::instance();
    return context.hasConfig() ? context.config().displayName : QString();
}

// Ids are made up locally, so a message gets a new one whenever the conversation is rebuilt. The
// finish card is the exception: its fixed id lets a second one be recognised.
QString newMessageId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The loading overlay for as long as the guard lives: a flow that fails or is dropped half-way
// still takes its overlay with it.
class LoadingOverlay {
public:
    LoadingOverlay() { DialogHelper::showLoadingOverlay(); }
    ~LoadingOverlay() { DialogHelper::dismissLoadingOverlay(); }
    // A copy would dismiss the overlay a second time when it is destroyed.
    LoadingOverlay(const LoadingOverlay &) = delete;
    LoadingOverlay &operator=(const LoadingOverlay &) = delete;
};

// For the log only; the user gets one translated, general message instead. `none` yields an empty
// text.
QString faultText(AttachmentFault fault) {
    switch (fault) {
    case AttachmentFault::unreadable:
        return QStringLiteral("cannot be read");
    case AttachmentFault::notAnImage:
        return QStringLiteral("is not a JPEG or PNG image");
    case AttachmentFault::tooLarge:
        return QStringLiteral("is larger than %1 bytes").arg(maxAttachmentBytes);
    case AttachmentFault::none:
        break;
    }
    return {};
}

void logRefusedAttachment(const QString &path, AttachmentFault fault) {
    writeInfoLog(QStringLiteral("attachment refused: ") + path + QLatin1Char(' ') +
                 faultText(fault));
}

// One file read as an attachment: its part, or why it cannot go. At most one byte past the bound
// is read, so a file that grew since it was measured is refused without being held.
struct ReadAttachment {
    AttachmentFault fault = AttachmentFault::none;
    // Left empty whenever `fault` is set.
    QByteArray bytes;
    // The MIME type, taken from the content's signature and not from the file name.
    QByteArray type;
};

// Serves two callers: a pick passes the length of a signature, a send passes the full size bound.
// Blocks on the disk, so both go through runOnWorker.
ReadAttachment readAttachment(const QString &path, qint64 maxBytes) {
    ReadAttachment read;
    QFile file(path);
    // isFile() turns away folders and missing paths before anything is opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        read.fault = AttachmentFault::unreadable;
        return read;
    }
    // The measured size decides first, so a file known to be too large is not read at all. This
    // also applies to a pick, which reads only the first bytes.
    if (file.size() > maxAttachmentBytes) {
        read.fault = AttachmentFault::tooLarge;
        return read;
    }
    // The extra byte shows that a file has outgrown the bound: with maxBytes at
    // maxAttachmentBytes, one byte too many makes the size test below fail the file.
    read.bytes = file.read(maxBytes + 1);
    // Checked before the size and the signature, because a broken read can leave a short or empty
    // buffer that would otherwise pass for "not an image".
    if (file.error() != QFileDevice::NoError) {
        read.fault = AttachmentFault::unreadable;
    } else if (read.bytes.size() > maxAttachmentBytes) {
        read.fault = AttachmentFault::tooLarge;
    } else {
        read.type = imageTypeOf(read.bytes);
        if (read.type.isEmpty())
            read.fault = AttachmentFault::notAnImage;
    }
    // The content of a refused file is not carried on to the caller.
    if (read.fault != AttachmentFault::none)
        read.bytes.clear();
    return read;
}

// Rebuilds the path packTicketLogs() wrote to. A missing file is fine, as packing may have failed
// before creating it. Failures are logged and not thrown, so they cannot change the outcome of the
// ticket.
QCoro::Task<> removePackedTicketLogs(QString fileName) {
    try {
        const QString path = co_await getDataDirectory() + pathSeparator() + fileName;
        if (QFileInfo(path).isFile() && !QFile::remove(path))
            writeInfoLog(QStringLiteral("cannot remove the ticket's log archive ") + path);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("cannot remove the ticket's log archive: ") +
                     QString::fromUtf8(error.what()));
    }
}

} // namespace

// The type doubles as the translation key of the question and as the selector in helpAnswerUrls().
// Status "2" makes isClosedTicket() true for these entries.
QList<WorkTicket> faqTickets() {
    QList<WorkTicket> tickets;
    for (const char *key : {"howToConnect", "howToSelectLocation"}) {
        WorkTicket ticket;
        ticket.type = QString::fromLatin1(key);
        ticket.feedbackContent = text(key);
        ticket.orderStatus = QStringLiteral("2");
        ticket.createTimestamp = helpEntryTimestamp;
        tickets.append(ticket);
    }
    return tickets;
}

// An unknown type has no paths and yields an empty list, which buildHelpConversation() takes as
// "no answer from support".
QStringList helpAnswerUrls(const QString &type) {
    QStringList paths;
    if (type == QLatin1String("howToConnect"))
        paths = {QStringLiteral("/faq/accelerate1.png"), QStringLiteral("/faq/accelerate2.png")};
    else if (type == QLatin1String("howToSelectLocation"))
        paths = {QStringLiteral("/faq/chooseline1.png"), QStringLiteral("/faq/chooseline2.png"),
                 QStringLiteral("/faq/chooseline3.png")};
    QStringList urls;
    const QString host = AppSettings::instance().text("helpImageHost");
    for (const QString &path : paths) {
        // The setting supplies the host; whatever scheme and path it holds are replaced by https
        // and the image's path.
        QUrl url(host);
        url.setScheme(QStringLiteral("https"));
        url.setPath(path);
        urls << url.toString();
    }
    return urls;
}

// A missing type and an empty one both mean a ticket that came from a user.
bool isHelpEntry(const WorkTicket &ticket) {
    return ticket.type && !ticket.type->isEmpty();
}

bool isClosedTicket(const WorkTicket &ticket) {
    return ticket.orderStatus == QLatin1String("2");
}

// Zero and negative stamps count as "not given". The message then has no time, so the model shows
// an empty time text and no date header for it.
std::optional<QDateTime> timestampToDateTime(qint64 milliseconds) {
    if (milliseconds < 1 || milliseconds > timestampLimit)
        return std::nullopt;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString formatTicketAge(qint64 timestamp, const QDateTime &now) {
    // Whole milliseconds divide into whole units as their microseconds would; both ends inside the
    // dates' range keep the difference far from overflowing.
    const qint64 then = std::clamp(timestamp, -timestampLimit, timestampLimit);
    // Clamped like the ticket's own stamp above, so even a value outside the range cannot make the
    // subtraction overflow.
    const qint64 at = std::clamp(now.toMSecsSinceEpoch(), -timestampLimit, timestampLimit);
    const qint64 millis = at - then;
    // Anything under a minute reads as one minute, and so does a stamp in the future, whose
    // difference is negative.
    if (millis / 1000 < 60)
        return withCount("minutesAgo", 1);
    const qint64 minutes = millis / 60000;
    if (minutes < 60)
        return withCount("minutesAgo", minutes);
    // Divisions round down and each unit is derived from the milliseconds: 119 minutes are 1 hour,
    // 47 hours are 1 day.
    const qint64 hours = millis / 3600000;
    if (hours < 24)
        return withCount("hoursAgo", hours);
    const qint64 days = millis / 86400000;
    if (days < 30)
        return withCount("daysAgo", days);
    // A month counts as 30 days and a year as 365. Days 30 to 364 therefore give 1 to 12 months,
    // with 360 to 364 reading as 12, and day 365 gives 1 year.
    if (days < 365)
        return withCount("monthsAgo", days / 30);
    return withCount("yearsAgo", days / 365);
}

// ---- ConversationModel ----

int ConversationModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: a valid parent is one of the messages, and those have no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

// A header goes above the first message of a day. The stamps were converted to local time, so the
// day is the user's: 23:59 and 00:01 get separate headers. A message without a time has none, and
// the one after it shows its date again because there is nothing to compare with.
bool ConversationModel::showsHeader(int row) const {
    if (row < 0 || row >= m_messages.size() || !m_messages[row].createdAt)
        return false;
    if (row == 0)
        return true;
    const auto &before = m_messages[row - 1].createdAt;
    return !before || before->date() != m_messages[row].createdAt->date();
}

QVariant ConversationModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const ConversationMessage &message = m_messages[index.row()];
    switch (role) {
    case IdRole:
        return message.id;
    case KindRole:
        // Whatever is neither text nor image is reported as the finish card.
        return message.kind == MessageKind::text    ? QStringLiteral("text")
               : message.kind == MessageKind::image ? QStringLiteral("image")
                                                    : QStringLiteral("finish");
    case AuthorRole:
        return message.authorId;
    case MineRole:
        return message.authorId == QLatin1String(mineUserId);
    case TextRole:
        return message.text;
    case SourceRole:
        return message.source;
    case TimeTextRole:
        return message.createdAt
                   ? message.createdAt->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   : QString();
    case ShowsHeaderRole:
        return showsHeader(index.row());
    default:
        return {};
    }
}

// Views address the roles by these names, so renaming one breaks each view that binds to it.
QHash<int, QByteArray> ConversationModel::roleNames() const {
    return {{IdRole, "messageId"},      {KindRole, "kind"},
            {AuthorRole, "authorId"},   {MineRole, "mine"},
            {TextRole, "text"},         {SourceRole, "source"},
            {TimeTextRole, "timeText"}, {ShowsHeaderRole, "showsHeader"}};
}

// The reset drops all rows, a finish card included; after a reload the card has to be added
// afresh.
void ConversationModel::replace(QList<ConversationMessage> messages) {
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

// Refuses a message whose id is already present and returns false. The new row's index is the old
// size, and views must be told of it before the list grows.
bool ConversationModel::append(ConversationMessage message) {
    if (contains(message.id))
        return false;
    const int row = int(m_messages.size());
    beginInsertRows({}, row, row);
    m_messages.append(std::move(message));
    endInsertRows();
    return true;
}

bool ConversationModel::contains(const QString &id) const {
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [&id](const ConversationMessage &message) { return message.id == id; });
}

// ---- TicketConversation ----

OneShotTimers eventLoopOneShots() {
    // The returned handle owns the timer. The caller has to keep it until the action has run:
    // dropping it earlier hands the timer over for deletion, and the action with it.
    return [](std::chrono::milliseconds delay, std::function<void()> action) {
        // The timer may be dropped from inside its own timeout, so it goes on the event loop.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer *t) { t->deleteLater(); });
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(action));
        timer->start(delay);
        // Hides the timer's type from the caller; the deleter given above still applies.
        return std::shared_ptr<void>(timer);
    };
}

// Fetches nothing yet. The model exists, empty, from here on, so a view can be attached before
// start() fills it.
TicketConversation::TicketConversation(WorkTicket ticket, OneShotTimers timers, QObject *parent)
    : QObject(parent), m_ticket(std::move(ticket)), m_timers(std::move(timers)),
      m_model(new ConversationModel(this)) {}

TicketConversation::~TicketConversation() = default;

// An id that was never registered yields a user with that id and no name.
ConversationUser TicketConversation::resolveUser(const QString &id) const {
    const auto found = m_users.constFind(id);
    return found != m_users.cend() ? *found : ConversationUser{id, std::nullopt};
}

// Registering an id again replaces its name, so rebuilding the conversation picks up a changed
// account or configuration.
void TicketConversation::registerUser(const QString &id, const QString &name) {
    m_users.insert(id, ConversationUser{id, name});
}

QCoro::Task<> TicketConversation::start() {
    const bool closed = isClosedTicket(m_ticket);
    // Signalled only on a change, and before the replies are awaited, so the closed state is known
    // while they still load.
    if (closed != m_closed) {
        m_closed = closed;
        Q_EMIT closedChanged();
    }
    if (isHelpEntry(m_ticket))
        buildHelpConversation(*m_ticket.type);
    else
        co_await loadConversation();
}

// Builds the conversation without a request: the question as the user's own message, then one
// image per answer page from support. All share one timestamp, so at most the first of them gets a
// date header.
void TicketConversation::buildHelpConversation(const QString &type) {
    const QString mine = QString::fromLatin1(mineUserId);
    registerUser(mine, accountEmail());
    QList<ConversationMessage> list;
    list.append(ConversationMessage{newMessageId(), MessageKind::text, mine,
                                    timestampToDateTime(helpEntryTimestamp),
                                    m_ticket.feedbackContent, QString()});
    const QStringList urls = helpAnswerUrls(type);
    if (!urls.isEmpty()) {
        const QString support = supportName();
        registerUser(support, support);
        for (const QString &url : urls)
            list.append(ConversationMessage{newMessageId(), MessageKind::image, support,
                                            timestampToDateTime(helpEntryTimestamp), QString(),
                                            url});
    }
    m_model->replace(std::move(list));
}

// Turns one entry, the ticket itself or a reply, into messages: its text first, if there is one,
// then one message per image, all with the same author and time. The author is registered even
// when the entry adds no message.
void TicketConversation::appendEntryMessages(QList<ConversationMessage> &list, qint64 timestamp,
                                             const QStringList &images, bool fromSupport,
                                             const QString &text) {
    const QString author = fromSupport ? supportName() : QString::fromLatin1(mineUserId);
    registerUser(author, fromSupport ? supportName() : accountEmail());
    const std::optional<QDateTime> created = timestampToDateTime(timestamp);
    if (!text.isEmpty())
        list.append(ConversationMessage{newMessageId(), MessageKind::text, author, created, text,
                                        QString()});
    for (const QString &image : images)
        list.append(ConversationMessage{newMessageId(), MessageKind::image, author, created,
                                        QString(), image});
}

QCoro::Task<> TicketConversation::loadConversation() {
    // The conversation may be closed and deleted while the request runs; everything after the
    // await depends on this pointer.
    QPointer<TicketConversation> self(this);
    const qint64 orderId = m_ticket.orderId;
    ApiResult result;
    {
        // The inner scope takes the overlay away as soon as the answer is in, before the messages
        // are built.
        const LoadingOverlay overlay;
        result = co_await workTicketApi().ticketReplies(orderId);
    }
    if (!self)
        co_return;
    QList<ConversationMessage> list;
    // The ticket's own content comes first and does not depend on the request, so it shows even
    // when the replies could not be fetched.
    appendEntryMessages(list, m_ticket.createTimestamp, m_ticket.images, false,
                        m_ticket.feedbackContent);
    bool supportAnswered = false;
    if (result.isSuccess()) {
        QList<TicketReply> replies;
        try {
            if (result.data)
                replies = ticketReplyListEnvelopeFromJson(*result.data).data;
        } catch (const std::exception &error) {
            // Replies that cannot be parsed count as none; the conversation still opens with the
            // ticket's content.
            writeInfoLog(QStringLiteral("ticket replies unreadable: ") +
                         QString::fromUtf8(error.what()));
        }
        for (const TicketReply &reply : replies) {
            // Type "0" marks a reply from support; any other type counts as the user's own.
            const bool fromSupport = reply.type == QLatin1String("0");
            supportAnswered = supportAnswered || fromSupport;
            appendEntryMessages(list, reply.createTimestamp, reply.images, fromSupport,
                                reply.replyContent);
        }
    } else {
        showToast(result.message);
    }
    m_model->replace(std::move(list));
    // The finish card is offered only on an open ticket that support has answered at least once.
    if (!isClosedTicket(m_ticket) && supportAnswered) {
        // Drops the timer of an earlier load first, so that a reload starts the delay anew.
        m_finishTimer.reset();
        // The action captures the guarded pointer, not `this`, and does nothing once the
        // conversation is gone.
        m_finishTimer = m_timers(finishCardDelay, [self] {
            if (self)
                self->showFinishCard();
        });
    }
}

void TicketConversation::showFinishCard() {
    // Runs inside the timer's own timeout. That works because the handle's deleter only schedules
    // the deletion and does not destroy the timer at once.
    m_finishTimer.reset();
    // The fixed id lets the card appear once per loaded conversation.
    if (m_model->contains(QString::fromLatin1(finishMessageId)))
        return;
    const QString support = supportName();
    registerUser(support, support);
    m_model->append(ConversationMessage{QString::fromLatin1(finishMessageId), MessageKind::finish,
                                        support, QDateTime::currentDateTime(), QString(),
                                        QString()});
}

// Letting go of the handle is what stops the timer; without a pending one this does nothing.
void TicketConversation::cancelFinishTimer() {
    m_finishTimer.reset();
}

// Needs a text or at least one image. Answers true once the backend has accepted the reply,
// whatever the reload afterwards brings.
QCoro::Task<bool> TicketConversation::reply(QString text, QStringList images) {
    if (text.isEmpty() && images.isEmpty())
        co_return false;
    QPointer<TicketConversation> self(this);
    // Copied up front because it is used after the images were awaited, when the conversation may
    // no longer exist.
    const qint64 orderId = m_ticket.orderId;
    ApiResult result;
    {
        const LoadingOverlay overlay;
        const std::optional<QList<MultipartFile>> parts = co_await readImageParts(images);
        // readImageParts() has already told the user why, so no second toast follows.
        if (!parts)
            co_return false;
        result = co_await workTicketApi().replyToTicket(text, orderId, *parts);
    }
    if (!result.isSuccess()) {
        showToast(result.message);
        co_return false;
    }
    // Loads the whole conversation again instead of appending the reply, so it appears as the
    // backend stored it.
    if (self)
        co_await self->loadConversation();
    co_return true;
}

// Copies what it needs before the await and touches no member afterwards, so it needs no guarded
// pointer.
QCoro::Task<bool> TicketConversation::closeTicket() {
    const qint64 orderId = m_ticket.orderId;
    const QString email = accountEmail();
    ApiResult result;
    {
        const LoadingOverlay overlay;
        result = co_await workTicketApi().closeTicket(orderId, email);
    }
    showToast(result.isSuccess() ? text("submitSuccess") : result.message);
    co_return result.isSuccess();
}

// ---- The flows without a conversation ----

QCoro::Task<QList<WorkTicket>> loadTicketList() {
    // A failed request shows no toast; the list then holds the help entries alone.
    const ApiResult result = co_await workTicketApi().listTickets();
    QList<WorkTicket> tickets;
    if (result.isSuccess() && result.data) {
        try {
            tickets = workTicketListEnvelopeFromJson(*result.data).data.value();
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("ticket list unreadable: ") +
                         QString::fromUtf8(error.what()));
            // Leaves no backend tickets in the list when parsing failed, so only the help entries
            // added below remain.
            tickets.clear();
        }
    }
    // Added whatever the outcome, and last, so the help entries follow the user's own tickets.
    tickets.append(faqTickets());
    co_return tickets;
}

// Writes the archive into the data folder under the name it returns. The caller has to remove that
// file, as submitTicket() does through removePackedTicketLogs().
QCoro::Task<MultipartFile> packTicketLogs() {
    const QDateTime now = QDateTime::currentDateTime();
    MultipartFile archive;
    archive.field = QStringLiteral("vantoZip");
    archive.fileName = diagnosisArchiveName(now);
    archive.contentType = "application/zip";
    try {
        const QStringList files = co_await diagnosisLogFiles();
        const QString directory = co_await getDataDirectory();
        archive.content =
            co_await packArchiveOffLoop(directory + pathSeparator() + archive.fileName, files);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("packTicketLogs error: ") + QString::fromUtf8(error.what()));
        // The ticket goes out with an empty archive instead of failing because its logs could not
        // be packed.
        archive.content = emptyArchiveBytes();
    }
    co_return archive;
}

// Only narrows what the file chooser offers. Whether a file may be attached is decided by its
// content in imageTypeOf().
const QStringList &attachableImageExtensions() {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("png")};
    return extensions;
}

// Needs the first 3 bytes for a JPEG and the first 8 for a PNG. A shorter buffer matches nothing
// and yields an empty type.
QByteArray imageTypeOf(const QByteArray &head) {
    if (head.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        return QByteArrayLiteral("image/jpeg");
    if (head.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1A\n")))
        return QByteArrayLiteral("image/png");
    return {};
}

AttachmentFault attachmentFault(const QString &path) {
    // The signature is all of the content a pick needs.
    constexpr qint64 signatureBytes = 8;
    // Asks for 8 bytes, so at most 9 are read. The size bound still applies, as readAttachment()
    // checks the file's measured size.
    const ReadAttachment read = readAttachment(path, signatureBytes);
    return read.fault;
}

QCoro::Task<QList<AttachmentFault>> checkAttachments(QStringList paths) {
    // Named, not a temporary of the awaited expression: the compiler would destroy that one twice.
    auto check = [paths] {
        QList<AttachmentFault> faults;
        for (const QString &path : paths)
            faults << attachmentFault(path);
        return faults;
    };
    try {
        // One fault per path in the order of the paths, which lets callers match the two lists by
        // index.
        QList<AttachmentFault> faults = co_await runOnWorker(std::move(check));
        co_return faults;
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("cannot check the attachments: ") +
                     QString::fromUtf8(error.what()));
    }
    // Keeps that length when the worker fails: every file is reported as unreadable, so none is
    // attached unchecked.
    co_return QList<AttachmentFault>(paths.size(), AttachmentFault::unreadable);
}

// An empty list means there was nothing to attach; nullopt means an image was refused or the
// reading failed, and the user has already been told. One bad file stops the whole submission.
QCoro::Task<std::optional<QList<MultipartFile>>> readImageParts(QStringList paths) {
    if (paths.isEmpty())
        co_return QList<MultipartFile>();
    // A file that cannot go ends the reading: what was read before it would only be dropped.
    auto readAll = [paths] {
        QList<ReadAttachment> files;
        for (const QString &path : paths) {
            // Reads and checks the full content again, since the file may have changed or vanished
            // after it was picked.
            files << readAttachment(path, maxAttachmentBytes);
            if (files.last().fault != AttachmentFault::none)
                break;
        }
        return files;
    };
    QList<ReadAttachment> read;
    try {
        read = co_await runOnWorker(std::move(readAll));
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("cannot read the attachments: ") +
                     QString::fromUtf8(error.what()));
        showToast(text("error"));
        co_return std::nullopt;
    }
    QList<MultipartFile> parts;
    // `read` can be shorter than `paths`. In that case its last entry holds the fault, so the loop
    // returns there. Up to that point the indexes of both lists agree.
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (read[i].fault != AttachmentFault::none) {
            logRefusedAttachment(paths[i], read[i].fault);
            showToast(text("error"));
            co_return std::nullopt;
        }
        // Moves the content instead of sharing it, as `read` is not used again.
        parts.append(MultipartFile{QStringLiteral("vantoImage"), QFileInfo(paths[i]).fileName(),
                                   std::move(read[i].bytes), read[i].type});
    }
    co_return parts;
}

// Requires a text; images alone are not enough. Images, logs and request run under one overlay,
// which the scope removes before a toast on the request's result appears.
QCoro::Task<bool> submitTicket(QString content, QStringList images) {
    if (content.isEmpty()) {
        showToast(text("feedbackContentEmpty"));
        co_return false;
    }
    ApiResult result;
    {
        const LoadingOverlay overlay;
        const QString email = accountEmail();
        const std::optional<QList<MultipartFile>> parts = co_await readImageParts(images);
        if (!parts)
            co_return false;
        // Packed only after the images were read, so a refused image costs no packing and leaves
        // no archive behind.
        const MultipartFile archive = co_await packTicketLogs();
        result = co_await workTicketApi().createTicket(content, email, archive, *parts);
        // The logs have gone out with the ticket or will be packed anew for the next try: no copy
        // of them stays in the data folder.
        co_await removePackedTicketLogs(archive.fileName);
    }
    if (result.isSuccess()) {
        showToast(text("submitSuccess"));
        co_return true;
    }
    showToast(result.message);
    // Detached, so the user gets the answer without waiting for the report. Only a failed request
    // is reported this way; an empty text or a refused image returned earlier.
    startDetached(reportCheckPoint(ExceptionReportType::ticketSubmitFailed, result),
                  QStringLiteral("reportCheckPoint"));
    co_return false;
}

// Differs from TicketConversation::reply(): a text is required even with images, success is
// confirmed by a toast, and no conversation is reloaded.
QCoro::Task<bool> replyFromReplyPage(WorkTicket ticket, QString text, QStringList images) {
    if (text.isEmpty()) {
        showToast(diagnostics::text("feedbackContentEmpty"));
        co_return false;
    }
    ApiResult result;
    {
        const LoadingOverlay overlay;
        const std::optional<QList<MultipartFile>> parts = co_await readImageParts(images);
        if (!parts)
            co_return false;
        result = co_await workTicketApi().replyToTicket(text, ticket.orderId, *parts);
    }
    showToast(result.isSuccess() ? diagnostics::text("submitSuccess") : result.message);
    co_return result.isSuccess();
}

// Sends both fields as given, empty ones included, and uses the passed address instead of the
// account's.
QCoro::Task<bool> submitProblemReport(QString email, QString problem) {
    ProblemReport report;
    report.problem = problem;
    report.reportEmail = email;
    ApiResult result;
    {
        const LoadingOverlay overlay;
        result = co_await addProblemReport(report);
    }
    showToast(result.isSuccess() ? text("submitSuccess") : result.message);
    co_return result.isSuccess();
}

QCoro::Task<QStringList> chooseImageFiles() {
    // The chooser opens on its first group, so that one shows every image that may be attached.
    QVariantMap images;
    images.insert(QStringLiteral("label"), QStringLiteral("Images"));
    images.insert(QStringLiteral("extensions"), attachableImageExtensions());
    QVariantMap jpegs;
    jpegs.insert(QStringLiteral("label"), QStringLiteral("JPEGs"));
    jpegs.insert(QStringLiteral("extensions"),
                 QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg")});
    QVariantMap pngs;
    pngs.insert(QStringLiteral("label"), QStringLiteral("PNGs"));
    pngs.insert(QStringLiteral("extensions"), QStringList{QStringLiteral("png")});
    QVariantMap arguments;
    // Groups are offered in this order: all images first, then the narrower choices.
    arguments.insert(QStringLiteral("typeGroups"), QVariantList{images, jpegs, pngs});
    try {
        const engine::MethodChannel selector(QStringLiteral("file_selector"),
                                             engine::ChannelSide::App);
        const QVariant chosen =
            co_await selector.invokeMethod(QStringLiteral("openFiles"), arguments);
        co_return chosen.toStringList();
    } catch (const engine::MethodCallError &error) {
        writeInfoLog(QStringLiteral("openFiles error: ") + error.message());
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("openFiles error: ") + QString::fromUtf8(error.what()));
    }
    // An error looks like a chooser closed without a choice: pickAttachmentImages() then keeps the
    // images already attached.
    co_return QStringList();
}

// Answers the complete new list of attachments, not just the additions; on an empty choice or too
// many images that is the old list.
QCoro::Task<QStringList> pickAttachmentImages(QStringList attached, ImageChooser chooser) {
    const QStringList chosen = co_await chooser();
    if (chosen.isEmpty())
        co_return attached;
    // Checked right at the pick, so the user learns of an unsuitable file before writing the rest
    // of the ticket.
    const QList<AttachmentFault> faults = co_await checkAttachments(chosen);
    QStringList images;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        if (faults[i] == AttachmentFault::none)
            images << chosen[i];
        else
            logRefusedAttachment(chosen[i], faults[i]);
    }
    // One toast however many files were refused; the log names each of them.
    if (images.size() < chosen.size())
        showToast(text("error"));
    // Only accepted images count against the free places. The choice is taken whole or not at all:
    // with two places left, three good images add none, while three of which one was refused add
    // two.
    const qsizetype remaining = maxAttachments - attached.size();
    if (images.size() > remaining) {
        showToast(withCount("selectionFailedMaximumSelected", remaining));
        co_return attached;
    }
    attached << images;
    co_return attached;
}

} // namespace app::diagnostics
