#include "tests/api/backendfixture.h"

#include "app/api/backendapi.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/navigator.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/pages/support/install.h"
#include "app/pages/support/ticketcontrollers.h"

#include "engine/engine.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

using app::support::ReportDetailsController;
using app::support::ReportListController;
using app::support::ReportProblemController;

namespace {

const QString api = QStringLiteral("/vantoClient/api/workTicket");

QString screenshotPath(const QString &name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

// The English table, so the screenshots show the product's texts.
QString englishText(const QString &key) {
    static const nlohmann::ordered_json table = [] {
        QFile file(QString::fromLocal8Bit(qgetenv("PLIMOX_TRANSLATIONS")));
        if (!file.open(QIODevice::ReadOnly))
            return nlohmann::ordered_json::object();
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }();
    const auto found = table.find(key.toStdString());
    return found != table.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : key;
}

QList<QQuickItem *> findAll(QQuickItem *item, const QString &name) {
    QList<QQuickItem *> found;
    if (item->objectName() == name)
        found << item;
    for (QQuickItem *child : item->childItems())
        found << findAll(child, name);
    return found;
}

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

vendorsim::BackendAccount &demo() {
    return server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

} // namespace

class TestTicketPages : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<QQuickView> m_view;
    std::vector<std::function<void()>> m_frames;
    QTemporaryDir m_files;

    template <typename T>
    T *openPage(const char *route, const QVariant &arguments, const char *view) {
        app::Navigator::instance().open(QString::fromLatin1(route), arguments);
        auto *controller = app::ControllerRegistry::instance().find<T>();
        m_view->setInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        m_view->setSource(
            QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Support/qml/") + QLatin1String(view)));
        if (m_view->status() != QQuickView::Ready)
            qWarning() << m_view->errors();
        drawFrame();
        return controller;
    }
    void drawFrame() {
        auto pending = std::move(m_frames);
        m_frames.clear();
        for (auto &action : pending)
            action();
    }
    QList<QQuickItem *> findAll(const char *name) {
        return m_view->rootObject() ? ::findAll(m_view->rootObject(), QString::fromLatin1(name))
                                    : QList<QQuickItem *>();
    }
    QQuickItem *find(const char *name) {
        const auto all = findAll(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    void grab(const QString &name) {
        QTest::qWait(300);
        m_view->grabWindow().save(screenshotPath(name));
    }
    void closePage() {
        m_view->setSource(QUrl());
        if (app::Navigator::instance().canPop())
            app::Navigator::instance().goBack();
        QCoreApplication::processEvents();
    }
    QString writeImage(const QString &name, QColor colour) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = m_files.filePath(name);
        image.save(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        app::frameHooks().translate = englishText;
        app::setAfterFrameScheduler([this](QObject *context, std::function<void()> action) {
            QPointer<QObject> guard(context);
            m_frames.push_back([guard, action] {
                if (guard)
                    action();
            });
        });
        app::support::install();
        app::Navigator::instance().addRoute(
            app::RouteEntry{QStringLiteral("/start"), {}, {}, QUrl()});
        app::Navigator::instance().start(QStringLiteral("/start"), {});
        m_engine = std::make_unique<engine::Engine>(engine::EngineProject());
        m_view = std::make_unique<QQuickView>(m_engine->qmlEngine(), nullptr);
        m_engine->setView(m_view.get());
        app::setUpQmlEngine(m_view->engine());
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(375, 700);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanupTestCase() {
        m_view.reset();
        app::Navigator::instance().reset();
        app::ControllerRegistry::instance().clear();
        m_engine.reset();
    }

    void theListShowsTicketsThenHelpEntries() {
        demo().tickets[0]["userReadStatus"] = "0";
        auto *controller =
            openPage<ReportListController>(app::routes::reportRecordList, {}, "ReportListPage.qml");
        QTRY_VERIFY(!controller->loading());
        QCOMPARE(controller->ticketList().size(), 3);
        QTRY_VERIFY(find("ticketRow_2"));
        const auto dots = findAll("unreadDot");
        QCOMPARE(dots.size(), 3);
        QVERIFY(dots[0]->isVisible());
        QVERIFY(!dots[1]->isVisible());
        QVERIFY(find("addReportButton"));
        grab(QStringLiteral("ticket_list"));
        demo().tickets[0]["userReadStatus"] = "1";
        closePage();
    }

    // A reply with an image the stand-in serves over https, support's answer, and the finish
    // card; "Solved" asks, closes the ticket and goes back.
    void aConversationLoadsItsImagesAndCloses() {
        const QString image = writeImage(QStringLiteral("screen.png"), QColor(0x78, 0xC1, 0xF3));
        QList<app::MultipartFile> parts;
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadOnly));
        parts.append({QStringLiteral("vantoImage"), QStringLiteral("screen.png"), file.readAll(),
                      "image/png"});
        QCoro::waitFor(
            app::workTicketApi().replyToTicket(QStringLiteral("Here is the screen"), 1000, parts));
        QVERIFY(server().addSupportReply(demo(), 1000, QStringLiteral("Please try again now")));

        {
            const QVariantMap arguments =
                app::support::ticketArguments(app::workTicketFromJson(demo().tickets.at(0)));
            auto *controller = openPage<ReportDetailsController>(
                app::routes::reportDetails, arguments, "ReportDetailsPage.qml");
            QTRY_VERIFY(controller->messages()->rowCount() >= 4);
            QVERIFY(!controller->closed());
            QVERIFY(find("composer")->isVisible());
            QTRY_VERIFY(find("networkImage"));
            QTRY_COMPARE_WITH_TIMEOUT(find("networkImage")->property("status").toInt(), 1, 10000);
            controller->conversation()->showFinishCard();
            QTRY_VERIFY(find("problemFinishedButton"));
            grab(QStringLiteral("ticket_conversation"));

            controller->confirmFinished();
            auto &dialogs = app::DialogService::instance();
            QCOMPARE(dialogs.dialogCount(), 1);
            dialogs.pressButton(dialogs.model().entries().front().id, 1);
            QTRY_COMPARE(demo().tickets[0]["orderStatus"].get<std::string>(), std::string("2"));
            QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/start"));
            QVERIFY(!dialogs.isLoadingVisible());
            m_view->setSource(QUrl());
        }
    }

    void aClosedTicketOrHelpEntryHasNoComposer() {
        for (const app::WorkTicket &ticket :
             {app::workTicketFromJson(demo().tickets.at(0)), app::diagnostics::faqTickets()[1]}) {
            auto *controller = openPage<ReportDetailsController>(
                app::routes::reportDetails, app::support::ticketArguments(ticket),
                "ReportDetailsPage.qml");
            QTRY_VERIFY(controller->messages()->rowCount() > 0);
            QVERIFY(controller->closed());
            QVERIFY(!find("composer")->isVisible());
            closePage();
        }
    }

    void theReportFormKeepsFourImagesAndSendsOnce() {
        auto *controller = openPage<ReportProblemController>(
            app::routes::reportProblem, QStringLiteral("The connection failed"),
            "ReportProblemPage.qml");
        QCOMPARE(controller->content(), QStringLiteral("The connection failed"));
        QStringList images{writeImage(QStringLiteral("a.png"), QColor(0xEB, 0x6B, 0x40)),
                           writeImage(QStringLiteral("b.png"), QColor(0x6D, 0xB7, 0x84)),
                           writeImage(QStringLiteral("c.png"), QColor(0x78, 0xC1, 0xF3))};
        controller->attachments()->setPaths(images);
        QTRY_VERIFY(find("attachmentTile_2"));
        QVERIFY(find("attachmentAddTile")->isVisible());
        grab(QStringLiteral("report_form"));
        controller->attachments()->setPaths(images << images.first());
        QTRY_VERIFY(find("attachmentTile_3"));
        QVERIFY(!find("attachmentAddTile")->isVisible());
        controller->attachments()->remove(3);
        QTRY_VERIFY(find("attachmentAddTile")->isVisible());

        server().clearJournal();
        controller->submit();
        controller->submit();
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/start"));
        QCOMPARE(server().requestsTo(api + QStringLiteral("/create")), 1);
        m_view->setSource(QUrl());
    }

    void theFeedbackButtonWaitsForAnAddress() {
        auto *controller = openPage<app::support::FeedbackController>(app::routes::feedback, {},
                                                                      "FeedbackPage.qml");
        controller->setEmail(QStringLiteral("no-at-sign.example"));
        controller->setContent(QStringLiteral("Works well"));
        QVERIFY(!controller->canSubmit());
        QVERIFY(!find("submitFeedbackButton")->isEnabled());
        controller->setEmail(QStringLiteral("demo@plimox.test"));
        QVERIFY(controller->canSubmit());
        QTRY_VERIFY(find("submitFeedbackButton")->isEnabled());
        controller->setContent(QString());
        QVERIFY(!controller->canSubmit());
        closePage();
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestTicketPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ticketpages.moc"
