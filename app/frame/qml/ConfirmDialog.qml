import QtQuick
import QtQuick.Layouts
import App.Frame

// Title (when given), content, and "cancel" / "confirm" side by side. The buttons only call
// their handlers.
DialogBox {
    id: root
    required property int dialogId
    property string title
    required property string content

    Text {
        textFormat: Text.PlainText
        visible: root.title.length > 0
        width: parent.width
        bottomPadding: 8
        text: root.title
        font: Theme.textStyle("textStyle18Bold")
        color: Theme.primaryTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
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
        height: 15 + 36 + 8
        RowLayout {
            y: 15
            width: parent.width
            spacing: 5
            PillButton {
                objectName: "cancelButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.leftMargin: 5
                Layout.rightMargin: 5
                implicitHeight: 36
                text: Texts.t("cancel")
                fillColor: Theme.onPrimaryColor
                borderColor: Theme.primaryColor
                textColor: Theme.primaryColor
                fontWeight: 500
                radius: 5
                onTapped: Dialogs.pressButton(root.dialogId, 0)
            }
            PillButton {
                objectName: "confirmButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.leftMargin: 5
                Layout.rightMargin: 5
                implicitHeight: 36
                text: Texts.t("confirm")
                fillColor: Theme.primaryColor
                borderColor: Theme.primaryColor
                textColor: "#FFFFFFFF"
                fontWeight: 500
                radius: 5
                onTapped: Dialogs.pressButton(root.dialogId, 1)
            }
        }
    }
}
