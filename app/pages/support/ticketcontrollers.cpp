/*
 * Drives the support ticket pages: the ticket list, a ticket's conversation, the forms for a new
 * report, a reply and feedback, and the image attachments that several of them share. A ticket
 * travels between pages as a route argument, packed by ticketArguments and unpacked by
 * ticketArgument. User actions are checked synchronously and then start a detached coroutine that
 * awaits the diagnostics layer. After an await, these coroutines test a guard before touching
 * their page, because it may be gone by then. The form pages go back only when the backend call
 * reports success.
 */
#include "app/pages/support/ticketcontrollers.h"

#include "app/connection/connectiontimers.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace app::support {

namespace {

QString text(const char *key) {
    return translateKey(QString::fromLatin1(key));
}

// A function-local static, created on first use and returned by reference so that setChooser can
// replace it for all attachment lists at once.
diagnostics::ImageChooser &chooser() {
    static diagnostics::ImageChooser current = diagnostics::chooseImageFiles;
    return current;
}

// The list is held by QPointer because its page may be destroyed while the file dialog is open.
// setPaths also ends the picking state.
QCoro::Task<> pickInto(QPointer<AttachmentList> list, QStringList attached) {
    const QStringList after = co_await diagnostics::pickAttachmentImages(attached, chooser());
    if (list)
        list->setPaths(after);
}

// The placeholder rows under the skeleton while the list loads.
QList<WorkTicket> placeholderTickets() {
    // Ten copies of one ticket. Status "1" gives them the text and colour of an open ticket.
    WorkTicket ticket;
    ticket.feedbackContent = text("feedbackContentContent");
    ticket.orderStatus = QStringLiteral("1");
    ticket.createTimestamp = diagnostics::helpEntryTimestamp;
    return QList<WorkTicket>(10, ticket);
}

// Empty both when there is no account and when the account has no email.
QString accountEmail() {
    const std::optional<AccountInfo> account = currentAccountInfo();
    return account && account->email ? *account->email : QString();
}

} // namespace

// A missing or wrongly typed argument gives a default-constructed ticket, so callers need no null
// check.
WorkTicket ticketArgument(const QVariant &arguments) {
    const QVariant ticket = arguments.toMap().value(QStringLiteral("workTicket"));
    return ticket.canConvert<WorkTicket>() ? ticket.value<WorkTicket>() : WorkTicket();
}

// The counterpart of ticketArgument: both must use the same "workTicket" key, or the opened page
// gets an empty ticket.
QVariantMap ticketArguments(const WorkTicket &ticket) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("workTicket"), QVariant::fromValue(ticket));
    return arguments;
}

// ---- AttachmentList ----

void AttachmentList::setPaths(QStringList paths) {
    // Reset before the comparison, because a cancelled choice can return the same paths. Resetting
    // it after the early return would leave pick() blocked from then on.
    m_picking = false;
    if (paths == m_paths)
        return;
    m_paths = std::move(paths);
    Q_EMIT pathsChanged();
}

void AttachmentList::pick() {
    // One chooser at a time, and none once the list is full.
    if (m_picking || m_paths.size() >= diagnostics::maxAttachments)
        return;
    m_picking = true;
    startDetached(pickInto(QPointer<AttachmentList>(this), m_paths),
                  QStringLiteral("pickAttachmentImages"));
}

void AttachmentList::remove(int index) {
    if (index < 0 || index >= m_paths.size())
        return;
    // Works on a copy, because setPaths compares with m_paths and would see no change if the
    // member were edited directly. Removing index 1 from [a, b, c] passes on [a, c].
    QStringList paths = m_paths;
    paths.removeAt(index);
    setPaths(paths);
}

// An index out of range gives an empty URL, since a QML delegate may still ask for a row that has
// just been removed.
QUrl AttachmentList::sourceOf(int index) const {
    return index >= 0 && index < m_paths.size() ? QUrl::fromLocalFile(m_paths[index]) : QUrl();
}

void AttachmentList::view(int index) {
    if (index >= 0 && index < m_paths.size())
        showImageViewer(QUrl::fromLocalFile(m_paths[index]).toString());
}

// An empty function restores the default file chooser, so the stored one can always be called.
void AttachmentList::setChooser(diagnostics::ImageChooser next) {
    chooser() = next ? std::move(next) : diagnostics::ImageChooser(diagnostics::chooseImageFiles);
}

void showImageViewer(const QString &source) {
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Support/qml/ImageViewer.qml"));
    options.properties.insert(QStringLiteral("source"), source);
    // The tag ties the dialog to its button, which dismisses by the same name and so does not
    // close some other dialog. Both strings must stay equal.
    options.tag = QStringLiteral("imageViewer");
    options.closesOnBack = true;
    options.fullWindow = true;
    options.buttons.push_back([] {
        startDetached(DialogHelper::dismissDialog(QStringLiteral("imageViewer")),
                      QStringLiteral("close the image viewer"));
    });
    DialogService::instance().showDialog(std::move(options));
}

// ---- TicketListModel ----

int TicketListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_tickets.size());
}

// Returns a translation key, not display text. "3" and "4" share one key, and an unknown status
// gives an empty string, which data() shows as no text.
QString TicketListModel::statusKey(const QString &orderStatus) {
    if (orderStatus == QLatin1String("1"))
        return QStringLiteral("open");
    if (orderStatus == QLatin1String("2"))
        return QStringLiteral("closed");
    if (orderStatus == QLatin1String("3") || orderStatus == QLatin1String("4"))
        return QStringLiteral("progress");
    return {};
}

// Groups the codes as statusKey does, so text and colour must be changed together. An unknown
// status is white.
QColor TicketListModel::statusColour(const QString &orderStatus) {
    if (orderStatus == QLatin1String("1"))
        return QColor(0x78, 0xC1, 0xF3);
    if (orderStatus == QLatin1String("2"))
        return QColor(0x6D, 0xB7, 0x84);
    if (orderStatus == QLatin1String("3") || orderStatus == QLatin1String("4"))
        return QColor(0xEB, 0x6B, 0x40);
    return QColor(Qt::white);
}

QVariant TicketListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_tickets.size())
        return {};
    const WorkTicket &ticket = m_tickets[index.row()];
    switch (role) {
    case ContentRole:
        return ticket.feedbackContent;
    case AgeRole:
        // Computed from the clock at each read, so an age moves on only when the view asks for the
        // row again.
        return diagnostics::formatTicketAge(ticket.createTimestamp, QDateTime::currentDateTime());
    case StatusTextRole: {
        const QString key = statusKey(ticket.orderStatus);
        return key.isEmpty() ? QString() : translateKey(key);
    }
    case StatusColourRole:
        return statusColour(ticket.orderStatus);
    case UnreadRole:
        // Only "0" counts as unread; an empty or unknown value is treated as read.
        return ticket.userReadStatus == QLatin1String("0");
    default:
        return {};
    }
}

QHash<int, QByteArray> TicketListModel::roleNames() const {
    return {{ContentRole, "content"},
            {AgeRole, "age"},
            {StatusTextRole, "statusText"},
            {StatusColourRole, "statusColour"},
            {UnreadRole, "unread"}};
}

void TicketListModel::setTickets(QList<WorkTicket> tickets) {
    // The whole list is swapped inside a model reset, which tells views to drop their old rows and
    // indexes.
    beginResetModel();
    m_tickets = std::move(tickets);
    endResetModel();
}

// ---- ReportListController ----

ReportListController::ReportListController()
    : m_tickets(new TicketListModel(this)), m_placeholders(new TicketListModel(this)) {
    m_placeholders->setTickets(placeholderTickets());
}

void ReportListController::onReady() {
    startDetached(loadTicketList(), QStringLiteral("loadTicketList"));
}

QCoro::Task<> ReportListController::loadTicketList() {
    const ControllerGuard<ReportListController> self(this);
    // The namespace is needed: the bare name would find this member function and recurse.
    QList<WorkTicket> tickets = co_await diagnostics::loadTicketList();
    if (!self)
        co_return;
    // loading() is read on both sides of the swap, so the signal goes out only when the new list
    // changes its value.
    const bool wasLoading = loading();
    m_tickets->setTickets(std::move(tickets));
    if (wasLoading != loading())
        Q_EMIT loadingChanged();
}

namespace {
// A free coroutine with parameters by value, so its frame keeps the route and arguments alive. The
// list is fetched again after openRoute completes, as the opened page may have changed a ticket or
// added one.
QCoro::Task<> openAndReload(ControllerGuard<ReportListController> list, QString route,
                            QVariant arguments) {
    co_await Navigator::instance().openRoute(route, arguments);
    if (list)
        co_await list->loadTicketList();
}
} // namespace

void ReportListController::openTicket(int row) {
    // QML supplies the row, which may be -1 or point past a list that has since become shorter.
    if (row < 0 || row >= m_tickets->tickets().size())
        return;
    startDetached(openAndReload(ControllerGuard<ReportListController>(this),
                                QString::fromLatin1(routes::reportDetails),
                                ticketArguments(m_tickets->tickets()[row])),
                  QStringLiteral("open the ticket"));
}

void ReportListController::addReport() {
    startDetached(openAndReload(ControllerGuard<ReportListController>(this),
                                QString::fromLatin1(routes::reportProblem), QVariant()),
                  QStringLiteral("open the report form"));
}

// ---- ReportDetailsController ----

ReportDetailsController::ReportDetailsController(diagnostics::OneShotTimers timers)
    : m_timers(std::move(timers)), m_attachments(new AttachmentList(this)) {}

void ReportDetailsController::onInit() {
    PageController::onInit();
    // The ticket is known only from the route arguments, so the conversation is built here and not
    // in the constructor. conversationChanged then tells QML that messages() is no longer null.
    m_conversation = std::make_unique<diagnostics::TicketConversation>(
        ticketArgument(routeArguments()), m_timers);
    connect(m_conversation.get(), &diagnostics::TicketConversation::closedChanged, this,
            &ReportDetailsController::closedChanged);
    Q_EMIT conversationChanged();
}

void ReportDetailsController::onReady() {
    if (m_conversation)
        startDetached(m_conversation->start(), QStringLiteral("startTicketDetails"));
}

void ReportDetailsController::onClose() {
    // Stopped before the base class closes the page, so the timer does not fire for a page that
    // has been left.
    if (m_conversation)
        m_conversation->cancelFinishTimer();
    PageController::onClose();
}

QAbstractListModel *ReportDetailsController::messages() const {
    return m_conversation ? m_conversation->model() : nullptr;
}

// Without a conversation the ticket counts as closed, so there is no moment before onInit in which
// it looks open.
bool ReportDetailsController::closed() const {
    return !m_conversation || m_conversation->closed();
}

void ReportDetailsController::setComposerText(const QString &text) {
    if (text == m_composerText)
        return;
    m_composerText = text;
    Q_EMIT composerTextChanged();
}

void ReportDetailsController::send() {
    // Text or an image is enough: an empty text with one picture is sent. m_sending drops a second
    // press while the first reply is pending.
    if (m_sending || !m_conversation ||
        (m_composerText.isEmpty() && m_attachments->paths().isEmpty()))
        return;
    startDetached(sendComposer(), QStringLiteral("replyInConversation"));
}

QCoro::Task<> ReportDetailsController::sendComposer() {
    const ControllerGuard<ReportDetailsController> self(this);
    m_sending = true;
    // The text and images are captured before the await, both to send them and to compare with the
    // composer afterwards.
    const QString sentText = m_composerText;
    const QStringList sentImages = m_attachments->paths();
    const bool accepted = co_await m_conversation->reply(sentText, sentImages);
    if (!self)
        co_return;
    m_sending = false;
    // A refused reply leaves text and images in place, ready to be sent again.
    if (!accepted)
        co_return;
    // What the user typed meanwhile stays.
    if (m_composerText == sentText)
        setComposerText(QString());
    // Compared like the text: with [a] sent and [a, b] attached by now, the list stays as it is.
    if (m_attachments->paths() == sentImages)
        m_attachments->clear();
}

void ReportDetailsController::confirmFinished() {
    // The dialog can outlive the page, so its callback holds a QPointer instead of a raw this.
    // Both callbacks dismiss the dialog, but only the second goes on to close the ticket.
    const QPointer<ReportDetailsController> self(this);
    DialogHelper::showConfirmDialog(
        text("closeProblemConfirm"),
        [] { startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog")); },
        [self] {
            startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
            if (self && !self->isClosed())
                startDetached(self->closeTicketFlow(), QStringLiteral("closeTicketFlow"));
        });
}

QCoro::Task<> ReportDetailsController::closeTicketFlow() {
    const ControllerGuard<ReportDetailsController> self(this);
    const bool closedNow = co_await m_conversation->closeTicket();
    // Leaves the page only if the ticket was really closed and the page is still there; otherwise
    // going back would act on whatever page is open now.
    if (self && closedNow)
        Navigator::instance().goBack();
}

void ReportDetailsController::showImage(const QString &source) {
    showImageViewer(source);
}

// ---- ReportProblemController ----

ReportProblemController::ReportProblemController() : m_attachments(new AttachmentList(this)) {}

void ReportProblemController::onReady() {
    // A string argument prefills the form. addReport passes an invalid QVariant, so the form then
    // starts empty.
    if (routeArguments().typeId() == QMetaType::QString)
        setContent(routeArguments().toString());
}

void ReportProblemController::setContent(const QString &content) {
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
}

void ReportProblemController::setSubmitBlocked(bool blocked) {
    if (blocked == m_submitBlocked)
        return;
    m_submitBlocked = blocked;
    Q_EMIT submitBlockedChanged();
}

void ReportProblemController::submit() {
    if (m_submitBlocked)
        return;
    // Blocked before the task starts, so a double click sends one ticket.
    setSubmitBlocked(true);
    startDetached(submitTicket(), QStringLiteral("submitTicket"));
}

QCoro::Task<> ReportProblemController::submitTicket() {
    const ControllerGuard<ReportProblemController> self(this);
    const bool sent = co_await diagnostics::submitTicket(m_content, m_attachments->paths());
    if (!self)
        co_return;
    // On success the block stays in place, since the page is being left.
    if (sent) {
        Navigator::instance().goBack();
        co_return;
    }
    // After a failure the button stays blocked for guardAfterSubmit more. The guard is tested
    // again because the page may close during this wait.
    co_await connection::delayFor(guardAfterSubmit);
    if (self)
        self->setSubmitBlocked(false);
}

// ---- ReplyProblemController ----

ReplyProblemController::ReplyProblemController() : m_attachments(new AttachmentList(this)) {}

void ReplyProblemController::onInit() {
    PageController::onInit();
    // Falls back to an empty ticket if the route carried none.
    m_ticket = ticketArgument(routeArguments());
}

void ReplyProblemController::setContent(const QString &content) {
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
}

void ReplyProblemController::submit() {
    startDetached(replyFromReplyPage(), QStringLiteral("replyFromReplyPage"));
}

QCoro::Task<> ReplyProblemController::replyFromReplyPage() {
    const ControllerGuard<ReplyProblemController> self(this);
    // Sends the ticket with the text and attachments. On failure the page stays open with its
    // content unchanged.
    const bool sent =
        co_await diagnostics::replyFromReplyPage(m_ticket, m_content, m_attachments->paths());
    if (self && sent)
        Navigator::instance().goBack();
}

// ---- FeedbackController ----

void FeedbackController::onInit() {
    setName(QStringLiteral("feedback page"));
    BasePageController::onInit();
}

void FeedbackController::onReady() {
    BasePageController::onReady();
    // Fills in the account's address only if the field is still empty, so an address already
    // entered is not overwritten.
    if (m_email.isEmpty())
        setEmail(accountEmail());
}

void FeedbackController::setContent(const QString &content) {
    if (content == m_content)
        return;
    m_content = content;
    // Runs before the signal, so QML reads the submit state that belongs to the new text.
    validateFeedbackForm();
    Q_EMIT formChanged();
}

void FeedbackController::setEmail(const QString &email) {
    if (email == m_email)
        return;
    m_email = email;
    validateFeedbackForm();
    Q_EMIT formChanged();
}

// Must run after each change of either field, because submit() trusts the stored result and does
// not check the fields again.
void FeedbackController::validateFeedbackForm() {
    m_canSubmit = !m_content.isEmpty() && isValidEmail(m_email);
}

void FeedbackController::submit() {
    if (m_canSubmit)
        startDetached(submitFeedback(), QStringLiteral("submitFeedback"));
}

QCoro::Task<> FeedbackController::submitFeedback() {
    const ControllerGuard<FeedbackController> self(this);
    const bool sent = co_await diagnostics::submitProblemReport(m_email, m_content);
    if (self && sent)
        Navigator::instance().goBack();
}

} // namespace app::support
