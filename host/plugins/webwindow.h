#pragma once

#include "host/plugins/websignin.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QWidget>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;
class QWebEngineView;

namespace host {

// A window of the embedded browser showing one web page. Its browser profile is off the record:
// no cookie, cache or storage outlives the window. A certificate the browser does not know is
// taken only when `trustsServerChain` vouches for its chain; links meant for a new window go to
// `openLink`. Escape closes it as its close button does. It lives in the browser library, which the
// program loads with the first such window.
class WebWindow : public QWidget {
    Q_OBJECT
public:
    WebWindow(ServerChainTrust trustsServerChain, LinkOpener openLink);
    ~WebWindow() override;

    [[nodiscard]] QWebEnginePage *page() const;

protected:
    // Shows the window in front of the others and loads `url` in it.
    void showAndLoad(const QUrl &url);
    // Whether the window takes a navigation to `url` itself; the page then never loads it.
    virtual bool takesNavigation(const QUrl &url, bool isMainFrame);
    // Serves `scheme` in the window's profile; the window owns `handler`.
    void installSchemeHandler(const QByteArray &scheme, QWebEngineUrlSchemeHandler *handler);
    // Deletes the browser objects, the page before its profile and the profile before its
    // scheme handlers.
    void releaseBrowser();

private:
    class Page;
    friend class Page;

    ServerChainTrust m_trustsServerChain;
    LinkOpener m_openLink;
    QWebEngineProfile *m_profile = nullptr;
    QList<QWebEngineUrlSchemeHandler *> m_schemeHandlers;
    Page *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
};

} // namespace host
