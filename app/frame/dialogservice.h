#pragma once

#include "app/frame/framehooks.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace app {

// Where a toast stands in the window.
enum class ToastPosition { center, top, bottom };

// One open dialog as the overlay shows it.
struct DialogOptions {
    // The view: "confirm", "choice", "notice", or "custom" with `source`.
    QString kind;
    QUrl source;
    QVariantMap properties;
    std::optional<QString> tag;
    bool closesOnScrimTap = false;
    bool closesOnBack = true;
    // The view fills the window instead of standing 50 from its edges.
    bool fullWindow = false;
    // The handlers of the view's buttons, by index.
    std::vector<std::function<void()>> buttons;
};

// The open dialogs, newest last; the overlay above the pages shows them.
class DialogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        SourceRole,
        PropertiesRole,
        TagRole,
        FullWindowRole
    };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    struct Entry {
        int id;
        DialogOptions options;
    };
    void append(Entry entry);
    std::optional<Entry> take(int id);
    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

class ToastTicket;

// The dialogs, toasts and the one loading overlay above every page. Dialogs are found again by
// their tag, so code far from a dialog closes exactly the one it opened.
class DialogService : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Dialogs)
    QML_SINGLETON
    Q_PROPERTY(QAbstractListModel *dialogs READ dialogs CONSTANT)
    Q_PROPERTY(int dialogCount READ dialogCount NOTIFY dialogsChanged)
    Q_PROPERTY(bool loadingVisible READ isLoadingVisible NOTIFY loadingChanged)
    Q_PROPERTY(QString loadingMessage READ loadingMessage NOTIFY loadingChanged)
    Q_PROPERTY(bool toastVisible READ isToastVisible NOTIFY toastChanged)
    Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastChanged)
    // 0 centre, 1 top, 2 bottom.
    Q_PROPERTY(int toastPosition READ toastPosition NOTIFY toastChanged)

public:
    using DelayScheduler = std::function<void(int ms, QObject *context, std::function<void()>)>;

    ~DialogService() override;

    static DialogService &instance();
    static DialogService *create(QQmlEngine *, QJSEngine *);

    // Answers the dialog's id.
    int showDialog(DialogOptions options);
    // Completes when the dialog has closed.
    QCoro::Task<> showDialogAndWait(DialogOptions options);
    // Completes when that dialog has closed, however it closed; at once when it is not open.
    QCoro::Task<> waitUntilClosed(int id);
    void closeDialog(int id);
    [[nodiscard]] bool isOpen(int id) const;

    // With a tag: the open dialog with that tag, or nothing. Without: the loading overlay when it
    // shows, else the newest dialog.
    QCoro::Task<> dismissDialog(std::optional<QString> tag = std::nullopt);
    // Only the loading overlay, never a dialog: the end of a flow that showed the overlay, which
    // must not close a dialog opened meanwhile (a region notice, another flow's dialog).
    void dismissLoadingOverlay();

    // Showing it while it shows changes nothing.
    void showLoadingOverlay(bool dismissible = false, const QString &message = {});
    // Completes when the toast is gone (shown for `durationMs`, or replaced by a newer one).
    QCoro::Task<> showToast(QString message, ToastPosition position = ToastPosition::center,
                            int durationMs = 1500);

    // The view's calls.
    Q_INVOKABLE void pressButton(int dialogId, int button);
    Q_INVOKABLE void scrimTapped(int dialogId);
    // Escape and the mouse back button: the topmost overlay decides; with none open, the page's
    // back.
    Q_INVOKABLE void backAction();

    [[nodiscard]] QAbstractListModel *dialogs() const { return m_model; }
    [[nodiscard]] const DialogModel &model() const { return *m_model; }
    [[nodiscard]] int dialogCount() const { return int(m_model->entries().size()); }
    [[nodiscard]] bool isLoadingVisible() const { return m_loadingVisible; }
    [[nodiscard]] QString loadingMessage() const { return m_loadingMessage; }
    [[nodiscard]] bool isToastVisible() const { return bool(m_toast); }
    [[nodiscard]] QString toastMessage() const { return m_toastMessage; }
    [[nodiscard]] int toastPosition() const { return int(m_toastPosition); }

    // Tests run the toast's display time themselves.
    void setDelayScheduler(DelayScheduler scheduler);
    // Runs `action` after `ms` on the same scheduler, unless `context` goes first: the delays of
    // the dialogs' own views (an error text that fades, a toast that follows a dialog).
    void runAfter(int ms, QObject *context, std::function<void()> action);
    // Closes everything (tests).
    void reset();

Q_SIGNALS:
    void dialogsChanged();
    void dialogClosed(int id);
    void loadingChanged();
    void toastChanged();

private:
    // One per process (instance()); QML must not build its own.
    DialogService();

    void hideLoadingOverlay();
    void endToast();

    DialogModel *m_model;
    int m_nextId = 1;
    bool m_loadingVisible = false;
    bool m_loadingDismissible = false;
    QString m_loadingMessage;
    std::shared_ptr<ToastTicket> m_toast;
    QString m_toastMessage;
    ToastPosition m_toastPosition = ToastPosition::center;
    DelayScheduler m_delay;
};

// The launchers the application calls; each returns at once.
namespace DialogHelper {
// Buttons "cancel" (left) and "confirm" (right); they only call their handlers. A scrim tap does
// not close it, the back action does.
void showConfirmDialog(const QString &content, std::function<void()> onCancel,
                       std::function<void()> onConfirm, const QString &title = {});
// The confirm button above the cancel button, with the caller's texts.
void showChoiceDialog(const QString &cancelText, const QString &confirmText, const QString &content,
                      std::function<void()> onCancel, std::function<void()> onConfirm);
// One button ("OK" unless given) that closes this dialog and then runs the confirm handler.
void showNoticeDialog(NoticeDialogRequest request);
QCoro::Task<> dismissDialog(std::optional<QString> tag = std::nullopt);
void dismissLoadingOverlay();
QCoro::Task<> dismissWifiWarningDialog();
QCoro::Task<> showToast(QString message, ToastPosition position = ToastPosition::center,
                        int durationMs = 1500);
void showLoadingOverlay(bool dismissible = false);
// A feature's own dialog view (the frame gives it its properties); completes when it closes.
QCoro::Task<> showDialogRoute(QUrl view, QVariantMap properties = {},
                              std::optional<QString> tag = std::nullopt, bool dismissible = true);
// A feature's own view centred above the pages; `onClosed` runs once it has closed, however it
// closed. Answers the dialog's id.
struct BlockingDialog {
    QUrl view;
    QVariantMap properties;
    bool closesOnBack = true;
    bool closesOnScrimTap = false;
    std::function<void()> onClosed;
    // The handlers of the view's buttons, by index.
    std::vector<std::function<void()>> buttons;
};
int showBlockingDialog(BlockingDialog dialog);
} // namespace DialogHelper

} // namespace app
