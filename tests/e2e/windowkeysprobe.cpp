// The host window with a content view that holds one text field, and the host's web-view windows
// served as the program serves them: where the keys go once one of those windows has gone.
//
// Each line on standard input asks for a window: "browser <url>" shows the page in the browser
// view, "signin <url>" opens the sign-in window on the page. The file that
// PLIMOX_KEYS_PROBE_OUTPUT names gets a line for each change of the field's text ("text <text>")
// and for each answer to a request ("browser answered" once the page shows, "signin answered
// <error code>" once the window has ended, with no code after a callback).
#include "host/hostwindow.h"
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/websignin.h"

#include "engine/engine.h"

#include "tests/fakes/channelcall.h"

#include <QApplication>
#include <QFile>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kChannel = QLatin1String(host::channels::kWebviewWindow);

void say(const QString &line) {
    QFile output(qEnvironmentVariable("PLIMOX_KEYS_PROBE_OUTPUT"));
    if (output.open(QIODevice::WriteOnly | QIODevice::Append))
        output.write(line.toUtf8() + '\n');
}

// Writes the field's text each time it changes.
class FieldWatcher final : public QObject {
    Q_OBJECT
public:
    explicit FieldWatcher(QQuickItem *field) : m_field(field) {}

public Q_SLOTS:
    void textChanged() { say(QStringLiteral("text ") + m_field->property("text").toString()); }

private:
    QQuickItem *m_field;
};

struct Request {
    QString name;
    std::shared_ptr<fakes::CallOutcome> outcome;
};

} // namespace

int main(int argc, char *argv[]) {
    host::prepareWebAuthentication();
    QApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    host::setWebSignInLibraryFolder(QStringLiteral(PLIMOX_BUNDLE));

    host::HostWindow window;
    if (!window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)))
        return 1;
    engine::Engine engine{engine::EngineProject{}};
    engine.setTopLevelWindow(window.windowHandle());
    host::registerWebviewWindowPlugin(
        engine.registrarForPlugin(QStringLiteral("WebviewWindowPlugin")));

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\n"
                      "Rectangle { color: \"white\"\n"
                      "  TextInput { objectName: \"field\"; anchors.fill: parent; focus: true }\n"
                      "}\n",
                      QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        return 1;
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(375, 700));
    auto *field = root->findChild<QQuickItem *>(QStringLiteral("field"));
    FieldWatcher watcher(field);
    const QMetaObject *type = field->metaObject();
    QObject::connect(
        field, type->property(type->indexOfProperty("text")).notifySignal(), &watcher,
        watcher.metaObject()->method(watcher.metaObject()->indexOfSlot("textChanged()")));
    window.setContentWindow(&view);
    // As the program's start does (the window manager plug-in's "focus").
    window.windowHandle()->requestActivate();

    std::vector<Request> requests;
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    QSocketNotifier lines(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&lines, &QSocketNotifier::activated, &application, [&] {
        const QString line = QString::fromUtf8(input.readLine()).trimmed();
        if (line.isEmpty() && input.atEnd()) {
            QCoreApplication::quit();
            return;
        }
        const QString url = line.section(u' ', 1);
        if (line.startsWith(QLatin1String("browser ")))
            requests.push_back(
                {QStringLiteral("browser"),
                 fakes::startCallFromApp(kChannel, QStringLiteral("openBrowserView"),
                                         QVariantMap{{QStringLiteral("url"), url}})});
        else if (line.startsWith(QLatin1String("signin ")))
            requests.push_back(
                {QStringLiteral("signin"),
                 fakes::startCallFromApp(kChannel, QStringLiteral("authenticate"),
                                         QVariantMap{{QStringLiteral("url"), url},
                                                     {QStringLiteral("callbackUrlScheme"),
                                                      QStringLiteral("vantoqor")}})});
    });
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, &application, [&requests] {
        for (auto it = requests.begin(); it != requests.end();) {
            if (!it->outcome->finished) {
                ++it;
                continue;
            }
            say(it->name + QStringLiteral(" answered ") + it->outcome->error);
            it = requests.erase(it);
        }
    });
    answers.start(50);
    return QApplication::exec();
}

#include "windowkeysprobe.moc"
