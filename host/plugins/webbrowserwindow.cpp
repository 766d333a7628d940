/*
 * Shows web pages in a single browser-view window and titles that window after the page it shows.
 * The exported entry finds or creates the window, then hands it the request's address to load.
 */
#include "host/plugins/webbrowserwindow.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWebEnginePage>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcBrowserView, "plimox.browserview")

const QString kUntitled = QStringLiteral("Plimo X");

} // namespace

WebBrowserWindow::WebBrowserWindow(ServerChainTrust trustsServerChain, LinkOpener openLink)
    : WebWindow(std::move(trustsServerChain), std::move(openLink)) {
    setObjectName(QLatin1String(objectNameText));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kUntitled);
    // An empty page title falls back to the program's name, so the title bar is never blank.
    connect(page(), &QWebEnginePage::titleChanged, this,
            [this](const QString &title) { setWindowTitle(title.isEmpty() ? kUntitled : title); });
}

void WebBrowserWindow::open(const QUrl &url) {
    qCInfo(lcBrowserView, "showing %s", qPrintable(url.host() + url.path()));
    showAndLoad(url);
}

} // namespace host

// The library's entry: the page of `request` in the one browser-view window.
extern "C" Q_DECL_EXPORT QWidget *
plimoxOpenWebBrowserWindow(const host::WebBrowserRequest &request) {
    static QPointer<host::WebBrowserWindow> window;
    // Closing deletes the window and clears this pointer, so the next request builds a new one. A
    // living window keeps the trust check and link opener it was built with.
    if (!window)
        window = new host::WebBrowserWindow(request.trustsServerChain, request.openLink);
    window->open(request.url);
    return window;
}
