import QtQuick
import App.Frame
import App.Pages.Settings

// Follow the system's look, or choose light or dark by hand.
PageScaffold {
    id: root
    objectName: "darkModePage"
    required property DarkModeController controller
    safeArea: true

    titleBar: Component {
        AppTitleBar { title: Texts.t("darkModeTitle") }
    }

    Column {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8

        RowGroupCard {
            objectName: "automaticCard"
            width: parent.width
            rows: [
                RowItem {
                    objectName: "automaticRow"
                    title: Texts.t("darkModeAutomatic")
                    subtitle: Texts.t("darkModeSwitchTip")
                    titleExpands: true
                    endView: Component {
                        SwitchRow {
                            objectName: "automaticSwitch"
                            value: root.controller.automatic
                            onToggledTo: value => root.controller.automaticSwitched(value)
                        }
                    }
                }
            ]
        }

        Text {
            textFormat: Text.PlainText
            objectName: "manualHeading"
            visible: !root.controller.automatic
            topPadding: 8
            leftPadding: 8
            text: Texts.t("darkModeManuallySwitch")
            font: Theme.textStyle("textStyle14Medium")
            color: Theme.secondaryTextColor
        }

        CardPanel {
            objectName: "manualCard"
            visible: !root.controller.automatic
            width: parent.width
            radius: 10

            Column {
                Repeater {
                    model: root.controller.manualOptions
                    delegate: Column {
                        id: option
                        required property var modelData
                        required property int index
                        width: parent ? parent.width : 0

                        Rectangle {
                            visible: option.index > 0
                            x: 24
                            width: parent.width - 48
                            height: Theme.hairline
                            color: Theme.surfaceContainerHighest
                        }
                        CheckMarkRow {
                            objectName: option.index === 0 ? "lightModeRow" : "darkModeManualRow"
                            width: parent.width
                            rowHeight: 52
                            text: Texts.t(option.modelData.label)
                            checked: root.controller.selectedIndex === option.index
                            onTapped: root.controller.manualRowTapped(option.index)
                        }
                    }
                }
            }
        }
    }
}
