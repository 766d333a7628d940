import QtQuick
import QtQuick.Layouts
import App.Frame

// A mode other than location was chosen while the kill switch is on; button 0 opens the
// kill-switch page, button 1 closes.
Rectangle {
    id: root
    required property int dialogId
    required property string connectType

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
                objectName: "killSwitchModeMessage"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: (root.connectType === "smart" ? "Automatic" : "Rules")
                      + " Mode is unavailable when Kill Switch is turned on.\nIf still want to connect, click on Settings to turn it off."
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.bodyTextColor
            }
        }
        ColumnLayout {
            PrimaryButton {
                Layout.preferredWidth: 88
                implicitHeight: 32
                text: Texts.t("confirm")
                objectName: "confirmButton"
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
