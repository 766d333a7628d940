/*
 * Compiles small QML snippets inside one shared window and checks what the controls turn into:
 * their geometry, visibility, properties and reaction to taps. A test passes a snippet to `load`,
 * which wraps it in a root item and shows it in the view, then finds parts by walking the visual
 * tree and compares them. The window and its engine live for the whole run, so the singletons
 * behind the controls keep their state from one test to the next. `cleanup` therefore resets the
 * window insets and deletes the loaded items after each test and each data row.
 */
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/textlookup.h"
#include "app/frame/theme.h"
#include "app/frame/windowinsets.h"
#include "frametestenv.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links the statically built QML module into the test, so that `import App.Frame` resolves in the
// snippets.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)

namespace {

// Walks depth first with `root` itself at the front, so callers that want descendants alone must
// skip it. It follows visual children rather than QObject children, so an item moved into a
// control's content area is found where it is displayed.
QList<QQuickItem *> itemsIn(QQuickItem *root) {
    QList<QQuickItem *> items{root};
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        items += itemsIn(child);
    return items;
}

// Gives the first match in the order of `itemsIn`, so a name used twice yields the outer or
// earlier item. The result is null when no item carries the name.
QQuickItem *named(QQuickItem *root, const char *name) {
    for (QQuickItem *item : itemsIn(root)) {
        if (item->objectName() == QLatin1String(name))
            return item;
    }
    return nullptr;
}

// The visible hairlines (dividers and the title bar's bottom line) under `root`.
int hairlines(QQuickItem *root) {
    int count = 0;
    // Each match adds 1, since the condition is a bool. `isVisible()` also reflects hidden
    // ancestors. The class is compared by prefix because the QML engine may append a suffix to the
    // class name of a rectangle that was extended in QML.
    for (QQuickItem *item : itemsIn(root))
        count += item->isVisible() && qFuzzyCompare(item->height(), 0.5) &&
                 QByteArray(item->metaObject()->className()).startsWith("QQuickRectangle");
    return count;
}

} // namespace

class TestControlKit : public QObject {
    Q_OBJECT

private:
    // One window serves all tests: it supplies the engine that compiles the snippets and the scene
    // that receives the mouse events.
    QQuickView m_view;

    // Properties declared at the start of `body` become properties of the returned root, which is
    // how tests read back what a handler did. The root has the size of the window, so positions in
    // a snippet are window positions too. A snippet that does not compile logs its errors and
    // gives null, which each test checks before going on.
    QQuickItem *load(const QByteArray &body) {
        const QByteArray source = "import QtQuick\nimport QtQuick.Controls.Basic\nimport "
                                  "QtQuick.Layouts\nimport App.Frame\n"
                                  "Item { width: 375; height: 700\n" +
                                  body + "\n}";
        QQmlComponent component(m_view.engine());
        component.setData(source, QUrl(QStringLiteral("qrc:/test.qml")));
        if (!component.isReady()) {
            qWarning() << component.errors();
            return nullptr;
        }
        auto *item = qobject_cast<QQuickItem *>(component.create());
        // Without a visual parent in the window the item would not be shown and could not receive
        // clicks.
        item->setParentItem(m_view.contentItem());
        // The engine may now delete the item by itself, which is why `m_items` holds guarded
        // pointers: one whose item is already gone reads as null, and deleting null does nothing.
        QQmlEngine::setObjectOwnership(item, QQmlEngine::JavaScriptOwnership);
        m_items.append(item);
        return item;
    }
    QList<QPointer<QQuickItem>> m_items;

    // Presses and releases at the item's centre in scene coordinates. The event goes to the window
    // rather than to the item, so a disabled or covered item gets no special treatment.
    void click(QQuickItem *item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&m_view, Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    void initTestCase() {
        // The application context and the engine are set up before the first snippet compiles.
        // Waiting for exposure makes sure that the window is on screen before tests rely on mouse
        // delivery or layout.
        frametest::setUpAppContext();
        app::setUpQmlEngine(m_view.engine());
        m_view.resize(375, 700);
        m_view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_view));
    }
    // Runs after each data row as well as after each plain test. The insets belong to a singleton,
    // so a keyboard height left at 300 would shrink pages in later tests.
    void cleanup() {
        app::WindowInsets::instance().setSafeArea({});
        app::WindowInsets::instance().setBottomInset(0);
        for (const auto &item : std::as_const(m_items))
            delete item.data();
        m_items.clear();
    }

    // The disabled button would add 100 and the enabled one adds 1, so the final count tells which
    // handler ran. `fieldFocusedAtTap` starts as true, so it can end as false just when the
    // handler ran and found the field already without focus.
    void disablesAButtonWithoutAnActionAndBlursTheFieldBeforeTheHandler() {
        QQuickItem *root = load(R"(
            property int taps: 0
            property bool fieldFocusedAtTap: true
            TextField { id: field; objectName: "field"; width: 200; height: 40 }
            PrimaryButton { objectName: "off"; y: 100; width: 200; text: "Off"; enabled: false
                            onTapped: parent.taps += 100 }
            PrimaryButton { objectName: "on"; y: 200; width: 200; text: "On"
                            onTapped: { parent.fieldFocusedAtTap = field.activeFocus; parent.taps += 1 } }
        )");
        QVERIFY(root);
        QQuickItem *off = named(root, "off");
        // A disabled button is drawn at about half opacity, 128 of 255. Its radius of 20 is half
        // its height of 40, which gives fully rounded ends.
        QCOMPARE(off->property("color").value<QColor>().alpha(), 128);
        QCOMPARE(off->height(), 40.0);
        QCOMPARE(off->property("radius").toReal(), 20.0);
        click(off);
        QCOMPARE(root->property("taps").toInt(), 0);
        // The field needs the focus first, or the later check that the tap took it away would
        // prove nothing.
        named(root, "field")->forceActiveFocus();
        click(named(root, "on"));
        QCOMPARE(root->property("taps").toInt(), 1);
        QVERIFY(!root->property("fieldFocusedAtTap").toBool());
    }

    void showsTheArrowOnlyForRowsWithAnAction_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("arrow");
        QTest::newRow("tap action") << QByteArray("tapAction: function() {}") << true;
        QTest::newRow("no action") << QByteArray("") << false;
        QTest::newRow("arrow hidden")
            << QByteArray("tapAction: function() {}; showArrow: false") << false;
    }
    void showsTheArrowOnlyForRowsWithAnAction() {
        QFETCH(QByteArray, row);
        QFETCH(bool, arrow);
        // The data row's text lands inside the `RowItem` braces, after the title, so it can hold
        // any further properties, or be empty for a row without an action.
        QQuickItem *root =
            load("SettingsRow { width: 375; item: RowItem { title: \"About\"; " + row + " } }");
        QVERIFY(root);
        bool found = false;
        for (QQuickItem *item : itemsIn(root)) {
            // An arrow that exists but is hidden counts as absent, so the row is free to keep the
            // item and just switch its visibility.
            if (item->property("asset").toString() ==
                    QLatin1String("assets/svg/common_arrow_right.svg") &&
                item->isVisible()) {
                found = true;
                QCOMPARE(item->width(), 22.0);
            }
        }
        QCOMPARE(found, arrow);
    }

    void separatesTheRowsOfACardWithDividers_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("dividers");
        // Dividers stand between rows and not after the last one, so n rows need n - 1 of them:
        // none for one row, two for three.
        QTest::newRow("one row") << 1 << 0;
        QTest::newRow("three rows") << 3 << 2;
    }
    void separatesTheRowsOfACardWithDividers() {
        QFETCH(int, rows);
        QFETCH(int, dividers);
        QByteArray items;
        // Builds the QML list literal, with a comma before each entry except the first.
        for (int i = 0; i < rows; ++i)
            items += (i ? "," : "") + QByteArray("RowItem { title: \"row\" }");
        QQuickItem *root = load("RowGroupCard { width: 327; rows: [" + items + "] }");
        QVERIFY(root);
        QCOMPARE(hairlines(root), dividers);
    }

    void drawsTheTitleBarsHairlineAndKeepsTheTitleCentred() {
        QQuickItem *root = load(R"(
            AppTitleBar { objectName: "bar"; width: 375; title: "About" }
            AppTitleBar { objectName: "noBack"; y: 100; width: 375; title: "About"; showBack: false }
        )");
        QVERIFY(root);
        QQuickItem *bar = named(root, "bar");
        QCOMPARE(bar->height(), 56.0);
        QCOMPARE(bar->property("color").value<QColor>(),
                 app::Theme::instance().pageBackgroundColor());
        // Counted under `bar` alone, because the second title bar below the same root has a line
        // of its own.
        QCOMPARE(hairlines(bar), 1);
        QQuickItem *noBack = named(root, "noBack");
        // Recognises a back button by its `backHandler` property. The bar itself is left out so
        // that a property of the same name on it is not counted.
        auto backButtons = [](QQuickItem *bar) {
            int count = 0;
            for (QQuickItem *item : itemsIn(bar))
                count += item != bar && item->metaObject()->indexOfProperty("backHandler") >= 0;
            return count;
        };
        QCOMPARE(backButtons(bar), 1);
        QCOMPARE(backButtons(noBack), 0);
        for (QQuickItem *item : itemsIn(noBack)) {
            if (item->property("text").toString() == QLatin1String("About")) {
                // The middle of the title's box is mapped into the bar and must lie within 1 of
                // 187.5, half of 375. Without a back button the title must not slide to the side.
                const qreal centre = item->mapToItem(noBack, QPointF(item->width() / 2, 0)).x();
                QVERIFY2(qAbs(centre - 375.0 / 2) <= 1.0, qPrintable(QString::number(centre)));
            }
        }
    }

    // A card lays out a plain child inside its padding, and leaves a child that anchors itself
    // (a row with margins of its own) to its anchors: the row's last item stays inside the card.
    void placesAPlainChildAndLeavesAnAnchoredOne() {
        QQuickItem *root = load(R"(
            CardPanel { objectName: "plain"; width: 343; height: 64; padding: 14
                        Item { objectName: "plainChild"; height: 20 } }
            CardButton { objectName: "anchored"; y: 100; width: 343; height: 64
                         RowLayout { anchors.fill: parent; anchors.leftMargin: 12
                                     anchors.rightMargin: 8; spacing: 10
                                     Item { implicitWidth: 40; implicitHeight: 40 }
                                     Item { Layout.fillWidth: true; implicitHeight: 20 }
                                     Item { objectName: "last"; implicitWidth: 30
                                            implicitHeight: 30 } } }
        )");
        QVERIFY(root);
        QQuickItem *plain = named(root, "plainChild");
        // The padding of 14 applies on both sides, so the child gets 343 - 28 = 315 of width,
        // although it sets none itself, and keeps its own height of 20.
        QCOMPARE(plain->mapRectToItem(named(root, "plain"), plain->boundingRect()),
                 QRectF(14, 14, 315, 20));
        QQuickItem *last = named(root, "last");
        // Layouts place their items when the scene is polished, hence the retrying comparison. The
        // right margin ends the row at 343 - 8 = 335, so the last item, 30 wide, starts at 305.
        // Vertically it is centred: (64 - 30) / 2 = 17.
        QTRY_COMPARE(last->mapRectToItem(named(root, "anchored"), last->boundingRect()),
                     QRectF(305, 17, 30, 30));
    }

    void obscuresAPasswordWithTheCrossedEye() {
        QQuickItem *root = load(R"(
            LabelledTextField { objectName: "password"; width: 327; label: "Password"
                                obscure: true; showEyeToggle: true; requiredMark: true; text: "abc" }
        )");
        QVERIFY(root);
        // The control exposes its inner input through `field`. The displayed text is read there,
        // since the control's own text stays "abc" while the input shows one bullet per character.
        QQuickItem *field = named(root, "password")->property("field").value<QQuickItem *>();
        QCOMPARE(field->property("displayText").toString(), QStringLiteral("•••"));
        bool crossedEye = false;
        bool mark = false;
        for (QQuickItem *item : itemsIn(root)) {
            crossedEye |=
                item->property("asset").toString().endsWith(QLatin1String("eye_off_line.svg"));
            mark |= item->isVisible() && item->property("text").toString() == QLatin1String("*");
        }
        QVERIFY(crossedEye);
        QVERIFY(mark);
        // Switching `obscure` off at run time must reveal the text at once, without reloading the
        // control.
        named(root, "password")->setProperty("obscure", false);
        QCOMPARE(field->property("displayText").toString(), QStringLiteral("abc"));
    }

    void showsTheAgreementsTranslationsAsWritten() {
        // Translations holding markup of their own, a link of their own among it.
        app::frameHooks().translate = [](const QString &key) {
            if (key == QLatin1String("readAgree"))
                return QStringLiteral("I & \"you\" read <b>");
            if (key == QLatin1String("termsService"))
                return QStringLiteral("Terms</a> <a href=\"elsewhere\">x");
            if (key == QLatin1String("and"))
                return QStringLiteral("<br>and");
            return QStringLiteral("Privacy &amp;");
        };
        app::TextLookup::instance().notifyTranslationsChanged();
        // The texts follow the lookup, so it stays until the row has been measured.
        const auto restore = qScopeGuard([] {
            app::frameHooks().translate = {};
            app::TextLookup::instance().notifyTranslationsChanged();
        });
        // The plain text spells out what the row should display. The first two translations join
        // without a space and the later ones with one, which gives "read <b>Terms" but "x <br>and
        // Privacy".
        QQuickItem *root = load(R"(
            AgreementCheckRow { objectName: "row"; width: 1200; checked: false }
            Text { objectName: "asWritten"; y: 100; textFormat: Text.PlainText
                   font: Theme.textStyle("textStyle12Regular")
                   text: 'I & "you" read <b>Terms</a> <a href="elsewhere">x <br>and Privacy &amp;' }
        )");
        QVERIFY(root);
        QQuickItem *text = nullptr;
        for (QQuickItem *item : itemsIn(named(root, "row"))) {
            if (item->property("linkColor").isValid())
                text = item;
        }
        QVERIFY(text);
        // A `<br>` taken as markup would make a second line. Equal widths show that tags and
        // entities are drawn as characters, because interpreted ones would vanish or shrink the
        // text.
        QCOMPARE(text->property("lineCount").toInt(), 1);
        QCOMPARE(text->implicitWidth(), named(root, "asWritten")->implicitWidth());
        // Only the row's own two links answer a tap.
        QSet<QString> links;
        // Probes the line at half height in steps of one pixel and collects the link found at each
        // point. The set folds repeated hits together, and "elsewhere" would appear in it if the
        // translation's own link were live.
        for (qreal x = 0; x < text->implicitWidth(); x += 1) {
            QString link;
            QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                      Q_ARG(qreal, text->height() / 2));
            if (!link.isEmpty())
                links.insert(link);
        }
        QCOMPARE(links, (QSet<QString>{QStringLiteral("terms"), QStringLiteral("privacy")}));
    }

    void finishesARunningShakeBeforeAnother() {
        QQuickItem *root = load(R"(
            ShakeView { objectName: "shake"; Rectangle { width: 10; height: 10 } }
        )");
        QVERIFY(root);
        QQuickItem *shake = named(root, "shake");
        QMetaObject::invokeMethod(shake, "shake");
        // Waits until the first shake is under way, so that there is progress to lose.
        QTest::qWait(200);
        const qreal progress = shake->property("progress").toReal();
        QVERIFY(progress > 0);
        QMetaObject::invokeMethod(shake, "shake");
        // No events are processed between the call and this reading, so a restart from the
        // beginning would show as a smaller value. Once the shake is over, progress returns to 0.
        QVERIFY(shake->property("progress").toReal() >= progress);
        QTRY_COMPARE(shake->property("progress").toReal(), 0.0);
    }

    void runsTheDialogsLifecycleHookOnceAtItsMoment_data() {
        QTest::addColumn<QByteArray>("moment");
        // Hook runs after: created hidden, first shown, hidden and shown again, gone.
        QTest::addColumn<QList<int>>("runs");
        QTest::newRow("when shown") << QByteArray("WhenShown") << QList<int>{0, 1, 1, 1};
        QTest::newRow("when gone") << QByteArray("WhenGone") << QList<int>{0, 0, 0, 1};
    }
    void runsTheDialogsLifecycleHookOnceAtItsMoment() {
        QFETCH(QByteArray, moment);
        QFETCH(QList<int>, runs);
        // The counter lives on the page, which outlasts the frame, so it can still be read after
        // the frame is destroyed. The frame starts hidden, so that creation and first showing are
        // separate moments.
        QQuickItem *root = load("id: page\nproperty int hookRuns: 0\n"
                                "function dropFrame() { frame.destroy() }\n"
                                "ClosableDialogFrame { id: frame; objectName: \"frame\"; "
                                "visible: false; hookMoment: DialogLifecycle." +
                                moment +
                                "\n lifecycleHook: function() { page.hookRuns += 1 }\n"
                                " Rectangle { width: 200; height: 120 } }");
        QVERIFY(root);
        QPointer<QQuickItem> frame = named(root, "frame");
        auto hookRuns = [root] { return root->property("hookRuns").toInt(); };
        QCOMPARE(hookRuns(), runs.at(0));
        frame->setVisible(true);
        QCOMPARE(hookRuns(), runs.at(1));
        // Hiding and showing again must not count as a second first showing, nor as the frame
        // being gone.
        frame->setVisible(false);
        frame->setVisible(true);
        QCOMPARE(hookRuns(), runs.at(2));
        QMetaObject::invokeMethod(root, "dropFrame");
        // `destroy()` deletes the object later, through the event loop. The guarded pointer turns
        // null at that point, and the hook for the gone moment must have run by then.
        QTRY_VERIFY(!frame);
        QCOMPARE(hookRuns(), runs.at(3));
    }

    void runsTheCloseActionWithTheFrameAsContext() {
        QQuickItem *root = load(R"(
            property var closedWith: null
            property int hookRuns: 0
            ClosableDialogFrame { objectName: "frame"; width: 200; height: 120
                                  closeAction: function(context) { parent.closedWith = context }
                                  lifecycleHook: function() { parent.hookRuns += 1 } }
        )");
        QVERIFY(root);
        QQuickItem *frame = named(root, "frame");
        // The frame is visible from the start and sets no `hookMoment`, and its hook has already
        // run once when `load` returns.
        QCOMPARE(root->property("hookRuns").toInt(), 1);
        QQuickItem *closeIcon = named(frame, "closeIcon");
        // The icon's top right corner sits 8 in from the right and 8 down, which is (192, 8) in
        // this frame 200 wide.
        QCOMPARE(closeIcon->mapToItem(frame, QPointF(closeIcon->width(), 0)),
                 QPointF(frame->width() - 8, 8));
        click(closeIcon);
        QCOMPARE(root->property("closedWith").value<QQuickItem *>(), frame);
        // The press is the dialog's to act on: the frame stays and its hook does not run again.
        QCOMPARE(root->property("hookRuns").toInt(), 1);
    }

    void keepsTheBodyClearOfTheInsetsItIsAskedTo_data() {
        QTest::addColumn<QByteArray>("scaffold");
        QTest::addColumn<QMarginsF>("safeArea");
        QTest::addColumn<qreal>("keyboard");
        QTest::addColumn<QRectF>("body");
        const QByteArray bars = "\n titleBar: Rectangle { height: 56 }"
                                "\n bottomBar: Rectangle { height: 56 }";
        // Left 10, top 20, right 30 and bottom 40 all differ, so a mixed-up side shows in the
        // result. On a page of 375 by 700 the safe body is 375 - 40 = 335 wide and 700 - 60 = 640
        // high.
        const QMarginsF margins(10, 20, 30, 40);
        QTest::newRow("insets ignored by default")
            << QByteArray() << margins << qreal(300) << QRectF(0, 0, 375, 700);
        QTest::newRow("safe area without bars")
            << QByteArray("safeArea: true") << margins << qreal(0) << QRectF(10, 20, 335, 640);
        // Each edge takes the larger of bar and inset, not their sum: 56 against 20 at the top and
        // 56 against 40 at the bottom leave 700 - 112 = 588.
        QTest::newRow("bars taller than the safe area")
            << QByteArray("safeArea: true" + bars) << margins << qreal(0)
            << QRectF(10, 56, 335, 588);
        // Here the insets win over the bars, 80 and 70 against 56 each, and leave 700 - 150 = 550.
        QTest::newRow("safe area beyond the bars")
            << QByteArray("safeArea: true" + bars) << QMarginsF(0, 80, 0, 70) << qreal(0)
            << QRectF(0, 80, 375, 550);
        QTest::newRow("keyboard over a page that does not resize")
            << QByteArray("bottomBar: Rectangle { height: 56 }") << QMarginsF() << qreal(300)
            << QRectF(0, 0, 375, 644);
        // The keyboard covers the bottom bar, so the body loses 300 and not 300 + 56.
        QTest::newRow("keyboard over a page that resizes")
            << QByteArray("resizeForInsets: true; bottomBar: Rectangle { height: 56 }")
            << QMarginsF() << qreal(300) << QRectF(0, 0, 375, 400);
        // The keyboard's 300 replaces the safe bottom of 40, and the safe top of 20 still applies:
        // 700 - 20 - 300 = 380.
        QTest::newRow("keyboard over the safe bottom")
            << QByteArray("resizeForInsets: true; safeArea: true") << margins << qreal(300)
            << QRectF(10, 20, 335, 380);
    }
    void keepsTheBodyClearOfTheInsetsItIsAskedTo() {
        QFETCH(QByteArray, scaffold);
        QFETCH(QMarginsF, safeArea);
        QFETCH(qreal, keyboard);
        QFETCH(QRectF, body);
        QQuickItem *root = load("PageScaffold { objectName: \"page\"; width: 375; height: 700; " +
                                scaffold + "\n Rectangle { anchors.fill: parent } }");
        QVERIFY(root);
        QQuickItem *page = named(root, "page");
        QQuickItem *pageBody = named(page, "pageBody");
        // Measures anew on each call, since the body moves when the insets change.
        auto bodyRect = [page, pageBody] {
            return QRectF(pageBody->mapToItem(page, QPointF(0, 0)), pageBody->size());
        };
        // The insets arrive after the page is built, as a keyboard does.
        app::WindowInsets::instance().setSafeArea(safeArea);
        app::WindowInsets::instance().setBottomInset(keyboard);
        QCOMPARE(bodyRect(), body);
        app::WindowInsets::instance().setSafeArea({});
        app::WindowInsets::instance().setBottomInset(0);
        // With the insets gone the body must reach down again, to 700 or, above a bottom bar, to
        // 644. This catches a page that shrinks but does not grow back.
        QCOMPARE(bodyRect().bottom(), page->height() - (scaffold.contains("bottomBar") ? 56 : 0));
    }

    void movesTheLitDotEvery150ms() {
        QQuickItem *root = load("DotsProgressView { objectName: \"dots\" }");
        QVERIFY(root);
        QQuickItem *dots = named(root, "dots");
        QList<int> seen{dots->property("litIndex").toInt()};
        // Checks the order of the dots and the wrap from 2 back to 0. The interval itself is not
        // measured: each change just has to come within a second.
        for (int i = 0; i < 3; ++i) {
            const int before = seen.last();
            QTRY_VERIFY_WITH_TIMEOUT(dots->property("litIndex").toInt() != before, 1000);
            seen << dots->property("litIndex").toInt();
        }
        QCOMPARE(seen, (QList<int>{0, 1, 2, 0}));
    }
};

// Provides the GUI application that a window needs.
QTEST_MAIN(TestControlKit)
#include "tst_controlkit.moc"
