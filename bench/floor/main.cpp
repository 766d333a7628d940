// The floor of the start-up and memory figures: a bare Qt Quick window of the main window's size
// with the page background and nothing else. It prints the wall-clock time of its first swapped
// frame and stays open until it is ended.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[]) {
    QGuiApplication application(argc, argv);
    QQuickView view;
    view.setTitle(QStringLiteral("floor"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(375, 700);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"#f4f4f7\" }\n", QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "floor: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &component, root);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &application,
        [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("first frame %lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
            std::fflush(stdout);
        },
        Qt::SingleShotConnection);
    view.show();
    return QGuiApplication::exec();
}
