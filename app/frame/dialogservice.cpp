/*
 * Keeps the open dialogs in a list model, newest last, beside one toast and one loading overlay,
 * and announces changes by signals. Opening a dialog appends an entry and answers its id. Closing
 * goes through closeDialog, which removes the entry before it emits dialogClosed; that signal ends
 * the waits and runs the closed handlers. A toast is tracked by a ticket object that its timer and
 * its waiting coroutine both refer to. The helpers at the end fill in the options for one kind of
 * dialog or forward to the single service.
 */
#include "app/frame/dialogservice.h"

#include "app/frame/applogger.h"
#include "app/frame/navigator.h"

#include <QQmlEngine>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace app {

// Ends when its toast is gone.
class ToastTicket : public QObject {
    Q_OBJECT
public:
    // Lets showToast see a finish that came before it began to wait.
    bool done = false;
    void finish() {
        if (done)
            return;
        // Set before the signal, so a handler that gets here again emits nothing.
        done = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

int DialogModel::rowCount(const QModelIndex &parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant DialogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry &entry = m_entries[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return entry.id;
    case KindRole:
        return entry.options.kind;
    case SourceRole:
        return entry.options.source;
    case PropertiesRole:
        return entry.options.properties;
    case TagRole:
        return entry.options.tag.value_or(QString());
    case FullWindowRole:
        return entry.options.fullWindow;
    case AtBottomRole:
        return entry.options.atBottom;
    default:
        return {};
    }
}

QHash<int, QByteArray> DialogModel::roleNames() const {
    return {{IdRole, "dialogId"},      {KindRole, "kind"},
            {SourceRole, "source"},    {PropertiesRole, "dialogProperties"},
            {TagRole, "tag"},          {FullWindowRole, "fullWindow"},
            {AtBottomRole, "atBottom"}};
}

void DialogModel::append(Entry entry) {
    // The new row's index is the current size: with two dialogs open, the third becomes row 2.
    // Views must hear of it before the vector grows.
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.push_back(std::move(entry));
    endInsertRows();
}

std::optional<DialogModel::Entry> DialogModel::take(int id) {
    for (std::size_t row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].id != id)
            continue;
        beginRemoveRows({}, int(row), int(row));
        // Moved out before the erase, so the entry's handlers and their captures outlive the
        // removal and end only with the caller's copy.
        Entry entry = std::move(m_entries[row]);
        m_entries.erase(m_entries.begin() + qsizetype(row));
        endRemoveRows();
        return entry;
    }
    return std::nullopt;
}

DialogService::DialogService() : m_model(new DialogModel(this)) {
    // An empty scheduler selects the QTimer one, so m_delay can be called from the start.
    setDelayScheduler({});
}

DialogService::~DialogService() = default;

DialogService &DialogService::instance() {
    static DialogService *service = [] {
        auto *created = new DialogService;
        // Without this the QML engine that gets the object from create() could own and delete it
        // while C++ callers still use the reference.
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *service;
}

DialogService *DialogService::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

void DialogService::setDelayScheduler(DelayScheduler scheduler) {
    if (!scheduler)
        scheduler = [](int ms, QObject *context, std::function<void()> action) {
            QTimer::singleShot(ms, context, std::move(action));
        };
    m_delay = std::move(scheduler);
}

int DialogService::showDialog(DialogOptions options) {
    // Ids count up from 1 and are not reused, so a late close with an old id cannot hit a newer
    // dialog.
    const int id = m_nextId++;
    m_model->append({id, std::move(options)});
    Q_EMIT dialogsChanged();
    return id;
}

QCoro::Task<> DialogService::showDialogAndWait(DialogOptions options) {
    const int id = showDialog(std::move(options));
    co_await waitUntilClosed(id);
}

QCoro::Task<> DialogService::waitUntilClosed(int id) {
    // The signal reports the closing of other dialogs too. Waiting for 2 while 3 closes wakes the
    // loop, finds 2 still open and waits again.
    while (isOpen(id)) {
        const int closed = co_await qCoro(this, &DialogService::dialogClosed);
        if (closed == id)
            break;
    }
}

bool DialogService::isOpen(int id) const {
    for (const auto &entry : m_model->entries()) {
        if (entry.id == id)
            return true;
    }
    return false;
}

void DialogService::closeDialog(int id) {
    // Closing an id a second time finds no entry and sends neither signal.
    if (!m_model->take(id))
        return;
    Q_EMIT dialogsChanged();
    // Sent last, with the entry already gone, so isOpen(id) answers false in the handlers.
    Q_EMIT dialogClosed(id);
}

QCoro::Task<> DialogService::dismissDialog(std::optional<QString> tag) {
    printDebugLog(QStringLiteral("dismissDialog"));
    const auto &entries = m_model->entries();
    if (tag) {
        // Only that dialog: the loading overlay of a running sign-in or quit stays.
        for (const auto &entry : entries) {
            if (entry.options.tag == tag) {
                closeDialog(entry.id);
                // The close has changed the vector being walked, so the loop must stop here. When
                // two dialogs share a tag, the older one closes.
                break;
            }
        }
        co_return;
    }
    if (m_loadingVisible) {
        hideLoadingOverlay();
        co_return;
    }
    if (!entries.empty())
        closeDialog(entries.back().id);
}

void DialogService::dismissLoadingOverlay() {
    hideLoadingOverlay();
}

void DialogService::runAfter(int ms, QObject *context, std::function<void()> action) {
    m_delay(ms, context, std::move(action));
}

void DialogService::showLoadingOverlay(bool dismissible, const QString &message) {
    if (m_loadingVisible)
        return;
    m_loadingVisible = true;
    m_loadingDismissible = dismissible;
    m_loadingMessage = message;
    Q_EMIT loadingChanged();
}

void DialogService::hideLoadingOverlay() {
    // Shows are not counted: one hide ends the overlay, however many callers asked for it.
    if (!m_loadingVisible)
        return;
    m_loadingVisible = false;
    m_loadingMessage.clear();
    Q_EMIT loadingChanged();
}

QCoro::Task<> DialogService::showToast(QString message, ToastPosition position, int durationMs) {
    // Also completes the task of whoever awaited the previous toast.
    endToast();
    auto ticket = std::make_shared<ToastTicket>();
    m_toast = ticket;
    m_toastMessage = std::move(message);
    m_toastPosition = position;
    Q_EMIT toastChanged();
    // The ticket is the timer's context and the toast's identity. If a 1500 ms toast is replaced
    // after 1000 ms, its timer either goes with its ticket or finds another one in m_toast, and
    // the newer toast keeps its full time.
    m_delay(durationMs, ticket.get(), [this, raw = ticket.get()] {
        if (m_toast.get() == raw)
            endToast();
    });
    // A scheduler may run the action at once. The signal would then have passed already, and
    // waiting for it would never end. The local ticket keeps the object alive during the wait.
    if (!ticket->done)
        co_await qCoro(ticket.get(), &ToastTicket::finished);
}

void DialogService::endToast() {
    // Emptied first, so the toast already counts as gone when toastChanged is emitted, and a
    // nested call finds nothing to end.
    const std::shared_ptr<ToastTicket> ticket = std::exchange(m_toast, nullptr);
    if (!ticket)
        return;
    m_toastMessage.clear();
    Q_EMIT toastChanged();
    // Comes last because it may resume a coroutine that shows another toast, whose state must not
    // be cleared here.
    ticket->finish();
}

void DialogService::pressButton(int dialogId, int button) {
    for (const auto &entry : m_model->entries()) {
        if (entry.id != dialogId)
            continue;
        // The view supplies the index: with two handlers, 0 and 1 are accepted and other values
        // ignored.
        if (button < 0 || std::size_t(button) >= entry.options.buttons.size())
            return;
        // A copy: the handler may close the dialog and so end the entry.
        const std::function<void()> handler = entry.options.buttons[std::size_t(button)];
        if (handler)
            handler();
        // The handler may have changed the list, so neither the entry nor the loop can be used any
        // further.
        return;
    }
}

void DialogService::scrimTapped(int dialogId) {
    for (const auto &entry : m_model->entries()) {
        if (entry.id == dialogId && entry.options.closesOnScrimTap) {
            closeDialog(dialogId);
            return;
        }
    }
}

// One layer takes the action and it goes no further. A loading overlay that is not dismissible
// swallows it, and so does a newest dialog with closesOnBack false, even if an older dialog below
// would close.
void DialogService::backAction() {
    if (m_loadingVisible) {
        if (m_loadingDismissible)
            hideLoadingOverlay();
        return;
    }
    const auto &entries = m_model->entries();
    if (!entries.empty()) {
        if (entries.back().options.closesOnBack)
            closeDialog(entries.back().id);
        return;
    }
    Navigator::instance().backAction();
}

void DialogService::reset() {
    // Goes through closeDialog, newest first, so waits end and closed handlers run. The list is
    // read anew each round, so a dialog opened by such a handler is closed too.
    while (!m_model->entries().empty())
        closeDialog(m_model->entries().back().id);
    hideLoadingOverlay();
    endToast();
}

namespace DialogHelper {

void showConfirmDialog(const QString &content, std::function<void()> onCancel,
                       std::function<void()> onConfirm, const QString &title) {
    DialogOptions options;
    options.kind = QStringLiteral("confirm");
    options.properties.insert(QStringLiteral("title"), title);
    options.properties.insert(QStringLiteral("content"), content);
    // Index 0 is cancel and 1 is confirm, the reverse of the choice dialog; the view passes these
    // numbers to pressButton.
    options.buttons = {std::move(onCancel), std::move(onConfirm)};
    DialogService::instance().showDialog(std::move(options));
}

void showChoiceDialog(const QString &cancelText, const QString &confirmText, const QString &content,
                      std::function<void()> onCancel, std::function<void()> onConfirm) {
    DialogOptions options;
    options.kind = QStringLiteral("choice");
    options.properties.insert(QStringLiteral("content"), content);
    options.properties.insert(QStringLiteral("confirmText"), confirmText);
    options.properties.insert(QStringLiteral("cancelText"), cancelText);
    // Index 0 is the upper button.
    options.buttons = {std::move(onConfirm), std::move(onCancel)};
    DialogService::instance().showDialog(std::move(options));
}

void showNoticeDialog(NoticeDialogRequest request) {
    DialogOptions options;
    options.kind = QStringLiteral("notice");
    options.properties.insert(QStringLiteral("title"), request.title);
    options.properties.insert(QStringLiteral("content"), request.content);
    options.properties.insert(QStringLiteral("buttonText"),
                              request.buttonText.value_or(QStringLiteral("OK")));
    options.tag = request.tag;
    options.closesOnScrimTap = request.dismissible;
    options.closesOnBack = request.dismissible;
    auto &service = DialogService::instance();
    // The button closes its own dialog, not whichever is newest.
    auto id = std::make_shared<int>(0);
    // The id is known only after showDialog returns, later than this handler is built, so both
    // share an int. It holds 0 until then, which is no dialog's id.
    options.buttons = {[id, onConfirm = std::move(request.onConfirm)] {
        // This destroys the handler stored in the entry; the copy made by pressButton keeps the
        // captures valid for onConfirm.
        DialogService::instance().closeDialog(*id);
        if (onConfirm)
            onConfirm();
    }};
    *id = service.showDialog(std::move(options));
}

QCoro::Task<> dismissDialog(std::optional<QString> tag) {
    co_await DialogService::instance().dismissDialog(std::move(tag));
}

void dismissLoadingOverlay() {
    DialogService::instance().dismissLoadingOverlay();
}

QCoro::Task<> dismissWifiWarningDialog() {
    std::optional<QString> tag = QStringLiteral("wiFiWarningDialog");
    co_await DialogService::instance().dismissDialog(std::move(tag));
}

QCoro::Task<> showToast(QString message, ToastPosition position, int durationMs) {
    co_await DialogService::instance().showToast(std::move(message), position, durationMs);
}

void showLoadingOverlay(bool dismissible) {
    DialogService::instance().showLoadingOverlay(dismissible);
}

QCoro::Task<> showDialogRoute(QUrl view, QVariantMap properties, std::optional<QString> tag,
                              bool dismissible) {
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = std::move(view);
    options.properties = std::move(properties);
    options.tag = std::move(tag);
    // No button handlers are set here, so with dismissible false the dialog stays until code
    // closes it by id, by tag or as the newest.
    options.closesOnScrimTap = dismissible;
    options.closesOnBack = dismissible;
    co_await DialogService::instance().showDialogAndWait(std::move(options));
}

int showBlockingDialog(BlockingDialog dialog) {
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = std::move(dialog.view);
    options.properties = std::move(dialog.properties);
    options.closesOnBack = dialog.closesOnBack;
    options.closesOnScrimTap = dialog.closesOnScrimTap;
    options.buttons = std::move(dialog.buttons);
    auto &service = DialogService::instance();
    const int id = service.showDialog(std::move(options));
    if (dialog.onClosed) {
        // The handler must disconnect itself, but its connection exists only after connect
        // returns, so it reaches it through a shared pointer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection =
            QObject::connect(&service, &DialogService::dialogClosed, &service,
                             [id, connection, onClosed = std::move(dialog.onClosed)](int closed) {
                                 if (closed != id)
                                     return;
                                 // A copy: disconnecting ends this handler's captures.
                                 const std::function<void()> action = onClosed;
                                 // Disconnected before the action runs, so the handler is already
                                 // gone if the action closes further dialogs.
                                 QObject::disconnect(*connection);
                                 action();
                             });
    }
    return id;
}

} // namespace DialogHelper

} // namespace app

#include "dialogservice.moc"
