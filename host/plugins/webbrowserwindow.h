#pragma once

#include "host/plugins/webwindow.h"

#include <QUrl>

namespace host {

// The browser view: the client's own window for the vendor's web pages (the repair page), so
// that they open beside the application rather than in the user's browser. Closing it deletes it.
class WebBrowserWindow : public WebWindow {
    Q_OBJECT
public:
    WebBrowserWindow(ServerChainTrust trustsServerChain, LinkOpener openLink);

    // Shows the window in front of the others and loads `url` in it.
    void open(const QUrl &url);

    static constexpr const char *objectNameText = "webBrowserWindow";
};

} // namespace host
