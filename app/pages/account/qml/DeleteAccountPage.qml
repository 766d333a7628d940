import QtQuick
import App.Frame
import App.Pages.Account

// "/deleteAccount": the notice, the agreement to the deletion terms and the deletion.
PageScaffold {
    id: root
    objectName: "deleteAccountPage"
    required property DeleteAccountController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("deleteAccount") }
    }

    component NumberedTip: Row {
        id: tip
        required property string number
        required property string textKey
        width: parent ? parent.width : 0
        spacing: 8
        SvgIcon {
            asset: "assets/svg/delete_account_icon_no" + tip.number + ".svg"
            iconSize: 20
        }
        Text {
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            width: tip.width - 28
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: Texts.t(tip.textKey)
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
        }
    }

    CardPanel {
        id: notice
        objectName: "deleteAccountNotice"
        x: 16
        y: 16
        width: parent.width - 32
        radius: 10
        padding: 20

        Column {
            spacing: 12
            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                asset: "assets/svg/delete_account_icon_power.svg"
                iconSize: 56
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.t("accountCancellationNotice")
                font: Theme.textStyle("textStyle16Semibold")
                color: Theme.primaryTextColor
            }
            Text {
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                width: parent.width
                wrapMode: Text.Wrap
                text: Texts.t("deleteAccountNotice")
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.bodyTextColor
            }
            NumberedTip { number: "1"; textKey: "deleteAccountTips1" }
            NumberedTip { number: "2"; textKey: "deleteAccountTips2" }
        }
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 16

        Row {
            width: parent.width
            spacing: 6

            Item {
                objectName: "deleteAccountCheckBox"
                width: 24
                height: 24
                Rectangle {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    radius: 9
                    color: root.controller.agreed ? Theme.primaryColor : "transparent"
                    border.width: root.controller.agreed ? 0 : 1.5
                    border.color: Theme.secondaryTextColor
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: root.controller.agreed
                        text: "✓"
                        color: Theme.onPrimaryColor
                        font: Theme.font(12, 700)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.controller.setAgreed(!root.controller.agreed)
                }
            }

            Text {
                horizontalAlignment: Text.AlignLeft
                objectName: "deleteAccountTerms"
                width: parent.width - 30
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.bodyTextColor
                linkColor: Theme.primaryColor
                text: Texts.styled("iHaveReadAndAgreeToTheTermsFor")
                      + "<a href=\"policy\">" + Texts.styled("accountCancellation") + "</a>"
                onLinkActivated: root.controller.openDeletePolicy()
                HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
            }
        }

        PillButton {
            objectName: "deleteAccountButton"
            width: parent.width
            height: 44
            radius: 10
            text: Texts.t("deleteAccount")
            textColor: "#FFF44336"
            fillColor: Theme.cardColor
            onTapped: root.controller.confirm()
        }
    }
}
