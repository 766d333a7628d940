import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "networkInfoPage"
    required property NetworkInfoController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("network") }
    }

    component InfoRow: Item {
        id: row
        required property string label
        required property string value
        property color valueColor: Theme.secondaryTextColor
        width: parent ? parent.width : 0
        height: 46
        Text {
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.t(row.label)
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width * 0.6
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: root.controller.loading ? Texts.t("fakeData") : row.value
            font: Theme.textStyle("textStyle14Regular")
            color: root.controller.loading ? Theme.surfaceContainerHighest : row.valueColor
        }
    }

    CardPanel {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        radius: 12
        opacity: root.controller.loading ? 0.6 : 1
        Column {
            InfoRow {
                label: "networkItemTitle"
                value: Texts.t("networkItemValue")
            }
            InfoRow {
                objectName: "networkStateRow"
                label: "networkState"
                value: root.controller.networkStateText
                valueColor: root.controller.networkStateColour
            }
            InfoRow { label: "country"; value: root.controller.country }
            InfoRow { label: "state"; value: root.controller.state }
            InfoRow { label: "city"; value: root.controller.city }
            InfoRow { label: "isp"; value: root.controller.isp }
            InfoRow { label: "ip"; value: root.controller.ip }
        }
    }
}
