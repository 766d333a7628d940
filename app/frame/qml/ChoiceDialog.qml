import QtQuick
import App.Frame

// Content, then the confirm button above the cancel button, with the caller's texts.
DialogBox {
    id: root
    required property int dialogId
    required property string content
    required property string confirmText
    required property string cancelText

    Text {
        textFormat: Text.PlainText
        width: parent.width
        padding: 10
        text: root.content
        font: Theme.textStyle("textStyle15Semibold")
        color: Theme.bodyTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Item {
        width: parent.width
        height: 15 + 36 + 5 + 36 + 8
        Column {
            y: 15
            x: 5
            width: parent.width - 10
            spacing: 5
            PillButton {
                objectName: "confirmButton"
                width: parent.width
                implicitHeight: 36
                text: root.confirmText
                fillColor: Theme.primaryColor
                textColor: "#FFFFFFFF"
                fontWeight: 500
                radius: 5
                onTapped: Dialogs.pressButton(root.dialogId, 0)
            }
            PillButton {
                objectName: "cancelButton"
                width: parent.width
                implicitHeight: 36
                text: root.cancelText
                fillColor: Theme.onPrimaryColor
                borderColor: Theme.primaryColor
                textColor: Theme.primaryColor
                fontWeight: 500
                radius: 5
                onTapped: Dialogs.pressButton(root.dialogId, 1)
            }
        }
    }
}
