import QtQuick
import App.Frame
import App.Pages.Account

// "/deviceList": the account's devices as the backend lists them, with an online mark; it only
// shows them.
PageScaffold {
    id: root
    objectName: "deviceListPage"
    required property DeviceListController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("devices") }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 24
        clip: true

        Column {
            id: column
            width: scroller.width
            spacing: 0

            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                asset: "assets/svg/devices_bg_top.svg"
                width: 390
                height: 150
            }

            Rectangle {
                x: 24
                width: column.width - 48
                height: rows.height
                radius: 4
                color: Theme.cardColor
                visible: root.controller.devices.length > 0

                Column {
                    id: rows
                    width: parent.width
                    Repeater {
                        model: root.controller.devices
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index
                            width: rows.width

                            Rectangle {
                                visible: entry.index > 0
                                width: parent.width
                                height: 1
                                color: Theme.separatorColor
                            }
                            Item {
                                objectName: "deviceListRow"
                                width: parent.width
                                height: texts.height + 24
                                Column {
                                    id: texts
                                    x: 16
                                    y: 12
                                    width: parent.width - 32 - (dot.visible ? 16 : 0)
                                    spacing: 2
                                    Text {
                                        textFormat: Text.PlainText
                                        width: parent.width
                                        text: entry.modelData.name
                                        font: Theme.textStyle("textStyle15Medium")
                                        color: Theme.primaryTextColor
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        width: parent.width
                                        visible: entry.modelData.elapsed.length > 0
                                        text: Texts.format(Texts.t("loggedTime"), [entry.modelData.elapsed])
                                        font: Theme.textStyle("textStyle13Regular")
                                        color: Theme.bodyTextColor
                                        elide: Text.ElideRight
                                    }
                                }
                                Rectangle {
                                    id: dot
                                    objectName: "deviceOnlineDot"
                                    visible: entry.modelData.isOnline
                                    anchors.right: parent.right
                                    anchors.rightMargin: 16
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: Theme.primaryColor
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
