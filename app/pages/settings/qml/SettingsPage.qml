import QtQuick
import App.Frame
import App.Pages.Settings

// The hub of the choices: general, the VPN connection's options and the network tools.
PageScaffold {
    id: root
    objectName: "settingsPage"
    required property SettingsController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("settings") }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: groups.height + 32
        clip: true

        Column {
            id: groups
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 8

            Repeater {
                model: [
                    { name: "generalGroup", heading: "settingsGroupGeneral", rows: root.controller.generalRows },
                    { name: "vpnGroup", heading: "settingsGroupVPN", rows: root.controller.vpnRows },
                    { name: "networkGroup", heading: "network", rows: root.controller.networkRows }
                ]
                delegate: Column {
                    id: group
                    required property var modelData
                    width: groups.width
                    spacing: 8

                    Text {
                        textFormat: Text.PlainText
                        objectName: group.modelData.name + "Heading"
                        width: group.width
                        topPadding: 8
                        leftPadding: 8
                        rightPadding: 8
                        horizontalAlignment: Text.AlignLeft
                        text: Texts.t(group.modelData.heading)
                        font: Theme.textStyle("textStyle14Medium")
                        color: Theme.secondaryTextColor
                    }
                    SettingsRowsCard {
                        objectName: group.modelData.name
                        width: group.width
                        rows: group.modelData.rows
                        onTapped: target => root.controller.openTarget(target)
                    }
                }
            }
        }
    }
}
