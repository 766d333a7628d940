#include "app/frame/qmlnetworkaccess.h"

#include "app/frame/framehooks.h"

#include <QNetworkRequest>
#include <QSslConfiguration>

namespace app {

QNetworkReply *ImageNetworkAccess::createRequest(Operation operation,
                                                 const QNetworkRequest &request, QIODevice *data) {
    QNetworkRequest checked(request);
    if (request.url().scheme() != QLatin1String("https")) {
        // An address without a scheme the manager knows ends in its own error reply.
        checked.setUrl(QUrl(QStringLiteral("refused:") + request.url().scheme()));
        return QNetworkAccessManager::createRequest(operation, checked, data);
    }
    if (const auto &authorities = frameHooks().trustedAuthorities) {
        QSslConfiguration ssl = checked.sslConfiguration();
        ssl.setCaCertificates(authorities());
        checked.setSslConfiguration(ssl);
    }
    // Image hosts answer directly; a redirect could lead anywhere, also off https.
    checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return QNetworkAccessManager::createRequest(operation, checked, data);
}

QNetworkAccessManager *ImageNetworkAccessFactory::create(QObject *parent) {
    return new ImageNetworkAccess(parent);
}

} // namespace app
