import QtQuick
import App.Frame

// One row of the network test: the label, and the icon of the row's state on the right.
Item {
    id: root
    required property string label
    // "", "state_checking", "state_ok" or "state_error".
    required property string state

    implicitHeight: 40

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: Texts.t(root.label)
        textFormat: Text.PlainText
        font: Theme.textStyle("textStyle14Regular")
        color: Theme.primaryTextColor
    }

    SpinningStatusIcon {
        objectName: root.objectName + "_checking"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: root.state === "state_checking"
        SvgIcon { asset: "assets/svg/environmental_icon_loader.svg"; iconSize: 24 }
    }
    SvgIcon {
        objectName: root.objectName + "_result"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: root.state === "state_ok" || root.state === "state_error"
        iconSize: 24
        asset: root.state === "state_ok" ? "assets/svg/environmental_icon_ok.svg"
                                         : "assets/svg/environmental_icon_error.svg"
    }
}
