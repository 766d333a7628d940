import QtQuick
import App.Frame
import App.Pages.Account

// "/signConfirm": the confirmation of a sign-in from the PC client; both buttons close it.
PageScaffold {
    id: root
    objectName: "signConfirmPage"
    required property SignConfirmController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("scanConfirm") }
    }

    Column {
        x: 30
        y: 40
        width: parent.width - 60
        SvgIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            asset: "assets/svg/sign_confirm_bg.svg"
            width: 160
            height: 112
            iconSize: 112
        }
        Item { width: 1; height: 41 }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.t("scanConfirmContent")
            font: Theme.textStyle("textStyle15Medium")
            color: Theme.primaryTextColor
        }
        Item { width: 1; height: 73 }
        PrimaryButton {
            objectName: "signConfirmButton"
            width: parent.width
            text: Texts.t("confirm")
            onTapped: root.controller.close()
        }
        Item { width: 1; height: 16 }
        TextLink {
            objectName: "signConfirmCancel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.t("cancel")
            font: Theme.textStyle("textStyle14Medium")
            color: Theme.secondaryTextColor
            onTapped: root.controller.close()
        }
    }
}
