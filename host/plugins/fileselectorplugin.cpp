// The file chooser: "openFiles" asks the user for several existing files in Qt's own dialog and
// answers their paths as the dialog gives them, or an empty list when the user cancels.
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/pluginregistrar.h"

#include <QFileDialog>
#include <QPointer>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace host {

namespace {

const QString channelName = QString::fromLatin1(channels::kFileSelector);

// "JPEGs (*.jpg *.jpeg)" for each group; an extension is a plain name, never a pattern of its own.
QStringList nameFilters(const engine::MethodCall &call) {
    // One to sixteen ASCII letters or digits: "jpg" passes, while "*", "tar.gz" and an empty
    // string do not.
    static const QRegularExpression plainExtension(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    QStringList filters;
    const QVariantList groups = call.arguments.toMap().value(QStringLiteral("typeGroups")).toList();
    for (const QVariant &group : groups) {
        const QVariantMap map = group.toMap();
        QStringList patterns;
        for (const QString &extension : map.value(QStringLiteral("extensions")).toStringList()) {
            // A single bad extension fails the whole call; the group is not silently narrowed.
            if (!plainExtension.match(extension).hasMatch())
                throwBadArguments(channelName, call, QStringLiteral("an extension ") + extension);
            patterns << QStringLiteral("*.") + extension;
        }
        // A group without extensions would yield the meaningless filter "()". If every group is
        // skipped, the list stays empty and the dialog shows files without a filter.
        if (patterns.isEmpty())
            continue;
        QString label = map.value(QStringLiteral("label")).toString();
        // Parentheses enclose the patterns in a Qt filter string and ";;" separates filters, so a
        // label must not contain them. "Images (raw)" with "png" becomes "Images raw (*.png)", and
        // an empty label gives just "(*.png)".
        label.remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(';'));
        filters << (label.isEmpty() ? QString() : label + QLatin1Char(' ')) + QLatin1Char('(') +
                       patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

QCoro::Task<QVariant> openFiles(engine::MethodCall call) {
    // The filters are built before the dialog exists, so bad arguments throw without a window
    // appearing.
    const QStringList filters = nameFilters(call);
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowTitle(QStringLiteral("Open"));
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    dialog->setWindowModality(Qt::ApplicationModal);
    QPointer<QFileDialog> watched(dialog.get());
    // open() returns at once and the coroutine suspends below, leaving the event loop free while
    // the user chooses. The dialog stays alive meanwhile because its unique_ptr lives in the
    // coroutine frame.
    dialog->open();
    // finished is emitted for acceptance and for cancelling alike, so the wait ends either way and
    // the result code tells them apart.
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (!watched || result != QDialog::Accepted)
        co_return QVariant(QStringList());
    co_return QVariant(dialog->selectedFiles());
}

// The call is taken by value because a coroutine may outlive its caller's arguments; a reference
// could dangle after the first suspension.
QCoro::Task<QVariant> answer(engine::MethodCall call) {
    if (call.method != QLatin1String("openFiles"))
        throw engine::MethodCallError::notImplemented(channelName, call.method);
    co_return co_await openFiles(std::move(call));
}

} // namespace

void registerFileSelectorPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, channelName,
                 [](engine::MethodCall call) { return answer(std::move(call)); });
}

} // namespace host
