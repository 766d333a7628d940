import QtQuick
import QtQuick.Layouts
import App.Frame

// Disconnecting with the kill switch on; button 0 runs the caller's action, button 1 closes.
Rectangle {
    id: root
    objectName: "disconnectWarningDialog"
    required property int dialogId

    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Theme.cardColor

    RowLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            RowLayout {
                SvgIcon { asset: "assets/svg/common_icon_warning_red.svg"; iconSize: 30 }
                Text {
                    textFormat: Text.PlainText
                    text: Texts.t("killSwitch")
                    font: Theme.textStyle("textStyle17Semibold")
                    color: Theme.primaryTextColor
                }
            }
            Text {
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Disconnecting may reveal your IP address. Are you sure you want to continue?"
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.bodyTextColor
            }
        }
        ColumnLayout {
            PrimaryButton {
                Layout.preferredWidth: 88
                implicitHeight: 32
                objectName: "confirmButton"
                text: Texts.t("confirm")
                onTapped: Dialogs.pressButton(root.dialogId, 0)
            }
            OutlineButton {
                Layout.preferredWidth: 88
                implicitHeight: 32
                objectName: "cancelButton"
                text: Texts.t("cancel")
                onTapped: Dialogs.pressButton(root.dialogId, 1)
            }
        }
    }
}
