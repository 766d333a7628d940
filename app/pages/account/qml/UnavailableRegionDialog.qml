import QtQuick
import App.Frame

// The backend refused the user's country; button 0 ends the application.
Rectangle {
    id: root
    objectName: "unavailableRegionDialog"
    required property int dialogId

    implicitHeight: column.implicitHeight + 40
    radius: 10
    color: Theme.cardColor

    Column {
        id: column
        x: 16
        y: 20
        width: parent.width - 32
        spacing: 16
        SvgIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            asset: "assets/svg/login_icon_no_available.svg"
            iconSize: 155
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.t("duePolicy")
            font: Theme.textStyle("textStyle15Medium")
            color: Theme.primaryTextColor
        }
        PrimaryButton {
            objectName: "regionConfirmButton"
            width: parent.width
            text: Texts.t("confirm")
            onTapped: Dialogs.pressButton(root.dialogId, 0)
        }
    }
}
