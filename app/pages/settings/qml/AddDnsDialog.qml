import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Settings

// One DNS address to add; the page's controller judges it and closes the dialog.
DialogBox {
    id: root
    objectName: "addDnsDialog"
    required property int dialogId
    required property DnsSettingsController controller

    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: Texts.t("addDns")
        font: Theme.textStyle("textStyle17Semibold")
        color: Theme.primaryTextColor
        horizontalAlignment: Text.AlignHCenter
    }
    Item { width: 1; height: 16 }
    TextField {
        id: field
        objectName: "addDnsField"
        width: parent.width
        height: 40
        focus: true
        leftPadding: 12
        rightPadding: 12
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        font: Theme.textStyle("textStyle14Regular")
        color: Theme.primaryTextColor
        placeholderText: "DNS"
        placeholderTextColor: Theme.tertiaryTextColor
        selectByMouse: true
        background: Rectangle {
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: field.activeFocus ? Theme.primaryColor : Theme.outlineColor
        }
        onAccepted: root.controller.submitAddDns(root.dialogId, text)
    }
    Item { width: 1; height: 16 }
    PrimaryButton {
        objectName: "addDnsConfirmButton"
        text: Texts.t("confirm")
        onTapped: root.controller.submitAddDns(root.dialogId, field.text)
    }
}
