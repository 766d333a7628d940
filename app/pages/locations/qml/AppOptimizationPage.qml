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

    Flickable {
        anchors.fill: parent
        contentHeight: card.height + 32
        clip: true

        SkeletonView {
            id: card
            x: 16
            y: 16
            width: parent.width - 32
            height: implicitHeight
            loading: root.controller.loading

            CardPanel {
                objectName: "appsCard"
                width: card.width
                radius: 10

                Column {
                    Repeater {
                        model: root.controller.shownApps
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index
                            width: parent ? parent.width : 0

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
                                        text: entry.modelData.name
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
                                        text: entry.modelData.remark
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
                                    value: entry.modelData.accelerated
                                    enabled: entry.modelData.switchable
                                    opacity: enabled ? 1 : 0.5
                                    onToggledTo: wanted => root.controller.switchMoved(entry.index, wanted)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
