import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Locations

// The applications the account can accelerate, each with its switch. A switch shows what the
// backend answers, never the move alone.
PageScaffold {
    id: root
    objectName: "appOptimizationPage"
    required property AppOptimizationController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("applicationOptimization") }
    }

    // A row is made only for the applications in sight; the rows together read as one card.
    ListView {
        id: appList
        objectName: "appList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 16
        bottomMargin: 16
        clip: true
        reuseItems: true
        interactive: !root.controller.loading
        model: root.controller.loading ? root.controller.placeholders : root.controller.apps

        // The card of an account without applications.
        header: CardPanel {
            objectName: appList.count === 0 ? "appsCard" : ""
            width: appList.width
            radius: 10
        }

        delegate: Item {
            id: entry
            required property int index
            required property string name
            required property string remark
            required property bool accelerated
            required property bool switchable
            width: appList.width
            height: skeleton.height

            ListCardBackground {
                objectName: entry.index === 0 ? "appsCard" : ""
                anchors.fill: parent
                first: entry.index === 0
                last: entry.index === appList.count - 1
            }
            SkeletonView {
                id: skeleton
                width: parent.width
                height: implicitHeight
                loading: root.controller.loading

                Column {
                    width: skeleton.width
                    Rectangle {
                        visible: entry.index > 0
                        x: 24
                        width: parent.width - 48
                        height: Theme.hairline
                        color: Theme.surfaceContainerHighest
                    }
                    RowLayout {
                        objectName: "appRow"
                        x: 24
                        width: parent.width - 48
                        height: Math.max(implicitHeight + 28, 56)
                        spacing: 10
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                text: entry.name
                                font: Theme.textStyle("textStyle15Medium")
                                color: Theme.primaryTextColor
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: entry.remark
                                font: Theme.textStyle("textStyle13Regular")
                                color: Theme.bodyTextColor
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                        SwitchRow {
                            objectName: "appSwitch"
                            Layout.preferredWidth: 50
                            Layout.preferredHeight: 30
                            value: entry.accelerated
                            enabled: entry.switchable
                            opacity: enabled ? 1 : 0.5
                            onToggledTo: wanted => root.controller.switchMoved(entry.index, wanted)
                        }
                    }
                }
            }
        }
    }
}
