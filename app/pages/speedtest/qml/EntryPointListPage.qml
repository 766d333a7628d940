import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.SpeedTest

// The entry points; the chosen one goes back to the line test.
PageScaffold {
    id: root
    objectName: "entryPointListPage"
    required property EntryPointListController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("internetTest") }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Text {
            textFormat: Text.PlainText
            objectName: "entryPointCount"
            text: Texts.t("allServers") + " (" + root.controller.entryPoints.count + ")"
            color: Theme.primaryTextColor
            font: Theme.font(16, 600)
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: root.controller.entryPoints
            delegate: Rectangle {
                id: tile
                required property string country
                required property string city
                required property int index
                objectName: "entryPointTile"
                width: ListView.view.width
                height: 60
                radius: 10
                color: tile.index === root.controller.selectedIndex ? Theme.secondaryContainer
                                                                     : Theme.cardColor
                Column {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        text: tile.country
                        color: Theme.primaryTextColor
                        font: Theme.font(15, 500)
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: tile.city
                        color: Theme.secondaryTextColor
                        font: Theme.font(12, 400)
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: root.controller.select(tile.index) }
            }
        }
        PrimaryButton {
            objectName: "confirmEntryPointButton"
            Layout.fillWidth: true
            text: Texts.t("confirmSelection")
            enabled: root.controller.selectedIndex >= 0
            onTapped: root.controller.confirmEntryPoint()
        }
    }
}
