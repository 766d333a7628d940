import QtQuick
import App.Frame

// One image over the whole window on the page background, with a close button.
Rectangle {
    id: root
    objectName: "imageViewer"
    required property int dialogId
    required property string source

    implicitWidth: parent ? parent.width : 375
    implicitHeight: parent ? parent.height : 700
    color: Theme.pageBackgroundColor
    focus: true
    Keys.onEscapePressed: Dialogs.pressButton(root.dialogId, 0)

    Image {
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: 56
        source: root.source.startsWith("https://") || root.source.startsWith("file://") ? root.source : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
    SvgIcon {
        objectName: "imageViewerClose"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        asset: "assets/svg/ticket_icon_remove.svg"
        iconSize: 28
        tint: Theme.primaryTextColor
        TapHandler { onTapped: Dialogs.pressButton(root.dialogId, 0) }
    }
}
