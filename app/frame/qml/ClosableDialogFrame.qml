import QtQuick
import App.Frame

// A dialog's content with a close icon 8 from the top and right; `closed` is the dialog's close
// action.
Item {
    id: root
    default property alias content: holder.data
    signal closed()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    clip: true

    Item {
        id: holder
        anchors.fill: parent
    }
    SvgIcon {
        objectName: "closeIcon"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.rightMargin: 8
        asset: "assets/svg/frp_dialog_close.svg"
        tint: Theme.iconTintColor
        iconSize: 24
        MouseArea {
            anchors.fill: parent
            onClicked: root.closed()
        }
    }
}
