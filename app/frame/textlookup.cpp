/*
 * Connects QML to the translation hook and to the site's policy pages. Lookups go straight to
 * translateKey, and the revision counter exists only to make bindings evaluate again. The page
 * openers share one coroutine that builds the address, asks the url_launcher channel to open it
 * and logs failures, so callers neither wait nor get a result.
 */
#include "app/frame/textlookup.h"

#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/framehooks.h"

#include "engine/methodchannel.h"

#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace app {

TextLookup &TextLookup::instance() {
    static TextLookup *lookup = [] {
        auto *created = new TextLookup;
        // C++ keeps ownership, since an engine that owned this shared object would delete it at
        // its own end while instance() still returned it.
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *lookup;
}

TextLookup *TextLookup::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

QString TextLookup::translate(const QString &key) const {
    return translateKey(key);
}

void TextLookup::notifyTranslationsChanged() {
    // The counter moves before the signal, so bindings that run on it read the new value.
    ++m_revision;
    Q_EMIT revisionChanged();
}

namespace {

// The site's origin is the web sign-in page's.
QUrl sitePage(const QString &path) {
    // Scheme, host and port stay; path, query and fragment are replaced or cleared.
    QUrl url(AppSettings::instance().webSignInUrl());
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The strings are taken by value because the coroutine can outlive the caller's arguments.
QCoro::Task<> openSitePage(QString path, QString errorPrefix) {
    try {
        const engine::MethodChannel launcher(u"url_launcher"_s, engine::ChannelSide::App);
        QVariantMap arguments;
        arguments.insert(u"url"_s, sitePage(path).toString());
        const QVariant launched = co_await launcher.invokeMethod(u"launch"_s, arguments);
        // Only a valid reply that reads as false is logged here; an empty reply counts as
        // launched.
        if (launched.isValid() && !launched.toBool())
            writeInfoLog(errorPrefix + u"no application can open "_s + sitePage(path).toString());
    } catch (const engine::MethodCallError &error) {
        writeInfoLog(errorPrefix + error.message());
    } catch (const std::exception &error) {
        writeInfoLog(errorPrefix + QString::fromUtf8(error.what()));
    }
}

} // namespace

void openTermsService() {
    openSitePage(u"/terms"_s, u"openTermsService error: "_s);
}

void openPrivacyPolicy() {
    openSitePage(u"/privacy"_s, u"openPrivacyPolicy error: "_s);
}

void openDeletePolicy() {
    const QString path = u"/delete-policy"_s;
    openSitePage(path, u"launchUrl "_s + sitePage(path).toString() + u" error: "_s);
}

Links *Links::create(QQmlEngine *, QJSEngine *) {
    return new Links;
}

void Links::openTermsService() {
    // The app:: prefix is needed: without it the name would resolve to this method and recurse.
    app::openTermsService();
}

void Links::openPrivacyPolicy() {
    app::openPrivacyPolicy();
}

} // namespace app
