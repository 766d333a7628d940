import QtQuick
import App.Frame
import App.Pages.Account

// The account line of the settings tab's user card and its arrow.
Item {
    id: root
    required property MineController controller

    implicitHeight: 72
    implicitWidth: 343

    Text {
        textFormat: Text.PlainText
        objectName: "mineUserCardText"
        horizontalAlignment: Text.AlignLeft
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: arrow.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 2
        text: root.controller.signedIn ? root.controller.email : Texts.t("pleaseSignIn")
        font: Theme.font(17, 500)
        color: Theme.bodyTextColor
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    SvgIcon {
        id: arrow
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        asset: "assets/svg/common_arrow_right.svg"
        iconSize: 22
    }
}
