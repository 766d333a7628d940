import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// The privacy statement a first sign-in must accept, over the whole window. Button 0 agrees,
// button 1 (the close icon) declines; the view never closes itself.
Rectangle {
    id: root
    objectName: "welcomeAgreement"
    required property int dialogId
    required property string displayName

    color: Theme.pageBackgroundColor

    QtObject {
        id: internal
        // The translations are HTML; their elements get the page's type sizes.
        function html(body: string): string {
            return "<html><head><style>"
                 + "span { font-size: 24px; font-weight: 600; }"
                 + "p { font-size: 14px; line-height: 150%; margin-top: 0px; margin-bottom: 10px; }"
                 + "</style></head><body>" + body + "</body></html>"
        }
    }

    SvgIcon {
        objectName: "welcomeCloseIcon"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 16
        anchors.rightMargin: 16
        asset: "assets/svg/frp_dialog_close.svg"
        tint: Theme.primaryTextColor
        iconSize: 24
        MouseArea {
            anchors.fill: parent
            anchors.margins: -8
            onClicked: Dialogs.pressButton(root.dialogId, 1)
        }
    }

    Row {
        id: header
        x: 24
        y: 56
        spacing: 12
        SvgIcon {
            asset: "assets/svg/common_logo_vanto.svg"
            iconSize: 60
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.displayName
            font: Theme.font(16, 500)
            color: Theme.primaryTextColor
        }
    }

    Flickable {
        id: texts
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: agree.top
        anchors.bottomMargin: 16
        contentWidth: width
        contentHeight: textColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "welcomeScrollBar"
            policy: ScrollBar.AlwaysOn
        }

        Column {
            id: textColumn
            x: 24
            width: texts.width - 48
            spacing: 12
            Text {
                objectName: "welcomeTitle"
                width: parent.width
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                lineHeight: 1.5
                color: Theme.primaryTextColor
                text: internal.html(Texts.t("welcomeTitle"))
            }
            Text {
                objectName: "welcomeContent"
                width: parent.width
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                color: Theme.bodyTextColor
                text: internal.html(Texts.t("welcomeContent"))
            }
        }
    }

    PrimaryButton {
        id: agree
        objectName: "welcomeAgreeButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        text: Texts.t("agree")
        onTapped: Dialogs.pressButton(root.dialogId, 0)
    }
}
