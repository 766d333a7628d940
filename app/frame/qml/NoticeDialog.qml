import QtQuick
import App.Frame

// Logo, title, content and one button that closes the dialog and then runs its handler.
DialogBox {
    id: root
    required property int dialogId
    required property string title
    required property string content
    required property string buttonText

    topPadding: 16

    Item { width: 1; height: 8 }
    SvgIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        asset: "assets/svg/common_logo_vanto.svg"
        iconSize: 60
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        topPadding: 10
        bottomPadding: 10
        text: root.title
        font: Theme.textStyle("textStyle19Bold")
        color: Theme.primaryTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        bottomPadding: 10
        text: root.content
        font: Theme.textStyle("textStyle14Bold")
        color: Theme.bodyTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Item {
        width: parent.width
        height: 16 + 40 + 10
        PillButton {
            objectName: "noticeButton"
            y: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width * 0.9 - 12
            implicitHeight: 40
            text: root.buttonText
            fillColor: Theme.primaryColor
            textColor: "#FFFFFFFF"
            fontSize: 16
            fontWeight: 700
            radius: 5
            onTapped: Dialogs.pressButton(root.dialogId, 0)
        }
    }
}
