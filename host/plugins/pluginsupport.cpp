/*
 * Gives the plug-ins shared ways to send events, reject arguments and open links. sendEvent starts
 * the deliver coroutine and drops its task, so failures end in the log and never reach the
 * plug-in. launchUrl passes through isLaunchableUrl before the desktop is asked to open anything.
 */
#include "host/plugins/pluginsupport.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcPlugins, "plimox.plugins")

QCoro::Task<> deliver(QString channel, QString method, QVariant arguments) {
    // Nobody awaits this task, so exceptions have to be handled here to be noticed at all.
    try {
        const engine::MethodChannel events(channel, engine::ChannelSide::Host);
        co_await events.invokeMethod(method, std::move(arguments));
    } catch (const engine::MethodCallError &error) {
        // A not-implemented answer just means that the application does not listen for this event,
        // so it is not logged.
        if (!error.isNotImplemented())
            qCWarning(lcPlugins, "%s %s: %s", qPrintable(channel), qPrintable(method),
                      error.what());
    } catch (const std::exception &error) {
        qCWarning(lcPlugins, "%s %s: %s", qPrintable(channel), qPrintable(method), error.what());
    }
}

} // namespace

void sendEvent(const QString &channel, const QString &method, QVariant arguments) {
    deliver(channel, method, std::move(arguments));
}

void throwBadArguments(const QString &channel, const engine::MethodCall &call,
                       const QString &what) {
    // The three-argument arg() substitutes in one pass, so a "%1" inside the method name or the
    // detail text stays literal.
    throw engine::MethodCallError(QStringLiteral("badArguments"),
                                  QStringLiteral("%1.%2: %3").arg(channel, call.method, what));
}

bool isLaunchableUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                             scheme == QLatin1String("mailto"));
}

bool launchUrl(const QUrl &url) {
    return isLaunchableUrl(url) && QDesktopServices::openUrl(url);
}

} // namespace host
