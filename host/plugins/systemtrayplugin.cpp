/*
 * Runs the tray icon and its menu for the application, which drives them through method calls on
 * one channel. The plug-in object installs its handler on construction and owns both icon and
 * menu. Either can be created first: the menu is kept until an icon exists, and a new icon picks
 * up the menu already built. User actions travel the other way, as events sent on the same
 * channel. The channel also shows and hides the main window.
 */
#include "host/plugins/systemtrayplugin.h"

#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"
#include "host/trayavailability.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QWindow>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kSystemTray);

// These strings are what the application receives as eventName, so changing one changes the
// protocol. Values without a case of their own fall through to "unknown".
QString reasonName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return QStringLiteral("click");
    case QSystemTrayIcon::Context:
        return QStringLiteral("right-click");
    case QSystemTrayIcon::DoubleClick:
        return QStringLiteral("double-click");
    case QSystemTrayIcon::MiddleClick:
        return QStringLiteral("middle-click");
    case QSystemTrayIcon::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

// The engine becomes the QObject parent and thereby decides how long the plug-in lives.
SystemTrayPlugin::SystemTrayPlugin(engine::PluginRegistrar *registrar)
    : QObject(registrar->engine()), m_registrar(registrar) {
    handleCalls();
}

// Defined here because the header only forward-declares QMenu and QSystemTrayIcon, and unique_ptr
// needs the complete types to delete them.
SystemTrayPlugin::~SystemTrayPlugin() = default;

// Needs an existing m_icon; the handler creates it before calling. On false, the previous icon and
// path are left as they were.
bool SystemTrayPlugin::setIcon(const QString &assetPath) {
    // Asset paths are relative to the engine's assets folder and must stay inside it.
    const QDir assets(m_registrar->engine()->assetsDirectory());
    // cleanPath resolves ".." before the prefix test. With assets in /app/assets, "../x.png"
    // becomes /app/x.png and is refused. The slash added to the prefix also keeps out a sibling
    // such as /app/assets2.
    const QString file = QDir::cleanPath(assets.filePath(assetPath));
    if (QDir::isAbsolutePath(assetPath) ||
        !file.startsWith(assets.absolutePath() + QLatin1Char('/')) || !QFileInfo::exists(file))
        return false;
    m_icon->setIcon(QIcon(file));
    m_iconPath = assetPath;
    return true;
}

// The new menu is completed before it replaces the old one, so the icon never shows a half-built
// menu. An empty list gives an empty menu.
void SystemTrayPlugin::buildMenu(const QVariantList &items) {
    auto menu = std::make_unique<QMenu>();
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.value(QStringLiteral("label")).toString());
        // An item without "enabled" counts as enabled.
        action->setEnabled(item.value(QStringLiteral("enabled"), true).toBool());
        const QString key = item.value(QStringLiteral("key")).toString();
        // The key is copied into the lambda because the item map is gone by the time of a click.
        // Two items with the same key cannot be told apart by the application.
        connect(action, &QAction::triggered, this, [key] {
            sendEvent(kChannel, QStringLiteral("onMenuItemClick"),
                      QVariantMap{{QStringLiteral("key"), key}});
        });
    }
    // The icon carries the menu, so a StatusNotifierItem host can show it; the old menu goes only
    // after the icon has let go of it.
    if (m_icon)
        m_icon->setContextMenu(menu.get());
    m_menu = std::move(menu);
}

void SystemTrayPlugin::handleCalls() {
    // The channel may keep this handler longer than the plug-in lives. The QPointer turns null
    // when the object is destroyed, and later calls are then answered as not implemented.
    QPointer<SystemTrayPlugin> self(this);
    serveChannel(m_registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        if (!self)
            throw engine::MethodCallError::notImplemented(kChannel, call.method);
        const QString &m = call.method;
        const QVariantMap args = call.arguments.toMap();
        if (m == QLatin1String("initSystemTray") || m == QLatin1String("setSystemTrayInfo")) {
            // Both methods share this path: the first call creates the icon and connects its
            // signal once, later ones only update image and tooltip.
            if (!self->m_icon) {
                self->m_icon = std::make_unique<QSystemTrayIcon>();
                connect(self->m_icon.get(), &QSystemTrayIcon::activated, self,
                        [](QSystemTrayIcon::ActivationReason reason) {
                            sendEvent(
                                kChannel, QStringLiteral("onTrayEvent"),
                                QVariantMap{{QStringLiteral("eventName"), reasonName(reason)}});
                        });
                if (self->m_menu)
                    self->m_icon->setContextMenu(self->m_menu.get());
            }
            const QString iconPath = args.value(QStringLiteral("iconPath")).toString();
            // An empty path keeps the current image. A path that setIcon refuses ends the call
            // here, before the tooltip changes or show() is reached.
            if (!iconPath.isEmpty() && !self->setIcon(iconPath))
                throwBadArguments(kChannel, call, QStringLiteral("no icon at ") + iconPath);
            // A missing "toolTip" clears the earlier text, so callers must send it each time.
            self->m_icon->setToolTip(args.value(QStringLiteral("toolTip")).toString());
            self->m_icon->show();
            co_return QVariant(true);
        }
        if (m == QLatin1String("setContextMenu")) {
            self->buildMenu(args.value(QStringLiteral("items")).toList());
            co_return QVariant();
        }
        if (m == QLatin1String("isSystemTrayAvailable"))
            co_return QVariant(isSystemTrayAvailable());
        if (m == QLatin1String("popUpContextMenu")) {
            // On an XEmbed tray Qt has already opened the icon's menu for the right click.
            if (self->m_menu && !self->m_menu->isVisible())
                self->m_menu->popup(QCursor::pos());
            co_return QVariant();
        }
        if (m == QLatin1String("destroy")) {
            // The icon goes first because it refers to the menu. A later "initSystemTray" starts
            // with a new icon and has no menu until "setContextMenu" is called again.
            self->m_icon.reset();
            self->m_menu.reset();
            co_return QVariant();
        }
        // The main window may be null; both window methods then do nothing and still answer
        // normally.
        QWindow *window = self->m_registrar->topLevelWindow();
        if (m == QLatin1String("showAppWindow")) {
            if (window) {
                window->showNormal();
                window->raise();
                window->requestActivate();
            }
            co_return QVariant();
        }
        if (m == QLatin1String("hideAppWindow")) {
            if (window)
                window->hide();
            co_return QVariant();
        }
        throw engine::MethodCallError::notImplemented(kChannel, m);
    });
}

void registerSystemTrayPlugin(engine::PluginRegistrar *registrar) {
    // Not a leak: the constructor gives the object to the engine as its parent.
    new SystemTrayPlugin(registrar);
}

} // namespace host
