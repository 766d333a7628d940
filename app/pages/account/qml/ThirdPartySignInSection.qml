import QtQuick
import App.Frame

// The provider buttons of the sign-in and sign-up pages. Their sign-in kits are not part of
// this platform, so the pages build the section and keep it hidden.
Column {
    id: root
    // The sign-up wording instead of the sign-in wording.
    property bool signUp: false
    signal providerTapped(string provider)

    spacing: 12

    Repeater {
        model: [
            { "provider": "google", "icon": "assets/svg/google_icon.svg", "tinted": false,
              "key": root.signUp ? "useGoogleSignUp" : "useGoogleSignIn" },
            { "provider": "apple", "icon": "assets/svg/apple_icon.svg", "tinted": true,
              "key": root.signUp ? "useAppleSignUp" : "useAppleSignIn" },
            { "provider": "microsoft", "icon": "assets/svg/microsoft_icon.svg", "tinted": false,
              "key": root.signUp ? "useMicrosoftSignUp" : "useMicrosoftSignIn" }
        ]
        delegate: Rectangle {
            required property var modelData
            width: root.width
            height: 35
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Theme.outlineColor
            SvgIcon {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                asset: modelData.icon
                iconSize: 20
                tint: modelData.tinted ? Theme.primaryTextColor : "transparent"
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: Texts.t(modelData.key)
                font: Theme.textStyle("textStyle14Medium")
                color: Theme.primaryTextColor
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.providerTapped(modelData.provider)
            }
        }
    }

    Item {
        width: root.width
        height: 20
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: Theme.hairline
            color: Theme.separatorColor
        }
        Rectangle {
            anchors.centerIn: parent
            width: divider.implicitWidth + 16
            height: parent.height
            color: Theme.pageBackgroundColor
            Text {
                textFormat: Text.PlainText
                id: divider
                anchors.centerIn: parent
                text: Texts.t(root.signUp ? "useAccountSignUp" : "useAccountSignIn")
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.secondaryTextColor
            }
        }
    }
}
