import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Settings

// The name servers of a connection: those of the entry configuration or the user's own list.
// Every choice, addition and deletion is stored at once.
PageScaffold {
    id: root
    objectName: "dnsSettingsPage"
    required property DnsSettingsController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("dnsSettings") }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            CardPanel {
                width: parent.width
                radius: 10
                Column {
                    ChoiceCheckRow {
                        objectName: "defaultDnsRow"
                        width: parent.width
                        title: Texts.t("defaultDns")
                        checked: !root.controller.customDns
                        onChosen: root.controller.chooseCustomDns(false)
                    }
                    Rectangle {
                        x: 24
                        width: parent.width - 48
                        height: Theme.hairline
                        color: Theme.surfaceContainerHighest
                    }
                    ChoiceCheckRow {
                        objectName: "customDnsRow"
                        width: parent.width
                        title: Texts.t("customDns")
                        checked: root.controller.customDns
                        onChosen: root.controller.chooseCustomDns(true)
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                visible: root.controller.customDns
                x: 8
                text: Texts.t("dnsList")
                font: Theme.textStyle("textStyle14Medium")
                color: Theme.secondaryTextColor
            }

            Column {
                visible: root.controller.customDns
                width: parent.width
                spacing: 15
                Repeater {
                    model: root.controller.customDnsList
                    delegate: Rectangle {
                        id: entry
                        objectName: "dnsEntryRow"
                        required property string modelData
                        required property int index
                        width: parent ? parent.width : 0
                        height: 48
                        radius: 10
                        color: Theme.cardColor
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 24
                            anchors.rightMargin: 16
                            Text {
                                textFormat: Text.PlainText
                                objectName: "dnsEntryText"
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                text: entry.modelData
                                font: Theme.textStyle("textStyle15Medium")
                                color: Theme.primaryTextColor
                                elide: Text.ElideMiddle
                            }
                            SvgIcon {
                                objectName: "deleteDnsIcon"
                                asset: "assets/svg/common_icon_close.svg"
                                tint: Theme.themeErrorColor
                                iconSize: 16
                                MouseArea {
                                    anchors.fill: parent
                                    anchors.margins: -10
                                    onClicked: root.controller.confirmDeleteDns(entry.index)
                                }
                            }
                        }
                    }
                }
            }

            TextLink {
                objectName: "addDnsButton"
                visible: root.controller.customDns
                anchors.horizontalCenter: parent.horizontalCenter
                text: "+ " + Texts.t("addDns")
                font: Theme.textStyle("textStyle15Medium")
                color: Theme.primaryColor
                onTapped: root.controller.showAddDnsDialog()
            }
        }
    }
}
