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

    // A row is made only for the devices in sight.
    ListView {
        id: scroller
        objectName: "deviceListView"
        anchors.fill: parent
        bottomMargin: 24
        clip: true
        reuseItems: true
        model: root.controller.devices

        header: Item {
            width: scroller.width
            height: 150
            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                asset: "assets/svg/devices_bg_top.svg"
                width: 390
                height: 150
            }
        }

        delegate: Item {
            id: entry
            required property int index
            required property string name
            required property string elapsed
            required property bool isOnline
            width: scroller.width
            height: row.height

            ListCardBackground {
                x: 24
                width: parent.width - 48
                height: parent.height
                radius: 4
                first: entry.index === 0
                last: entry.index === scroller.count - 1
            }
            Rectangle {
                visible: entry.index > 0
                x: 24
                width: parent.width - 48
                height: 1
                color: Theme.separatorColor
            }
            Item {
                id: row
                objectName: "deviceListRow"
                x: 24
                width: parent.width - 48
                height: texts.height + 24
                Column {
                    id: texts
                    x: 16
                    y: 12
                    width: parent.width - 32 - (dot.visible ? 16 : 0)
                    spacing: 2
                    Text {
                        horizontalAlignment: Text.AlignLeft
                        width: parent.width
                        text: entry.name
                        textFormat: Text.PlainText
                        font: Theme.textStyle("textStyle15Medium")
                        color: Theme.primaryTextColor
                        elide: Text.ElideRight
                    }
                    Text {
                        horizontalAlignment: Text.AlignLeft
                        width: parent.width
                        visible: entry.elapsed.length > 0
                        text: Texts.format(Texts.t("loggedTime"), [entry.elapsed])
                        textFormat: Text.PlainText
                        font: Theme.textStyle("textStyle13Regular")
                        color: Theme.bodyTextColor
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    id: dot
                    objectName: "deviceOnlineDot"
                    visible: entry.isOnline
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
