import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Account

// "/signIn": e-mail and password, the remember switch and the agreement, then the password
// sign-in; the provider buttons are built but never shown on this platform.
PageScaffold {
    id: root
    objectName: "signInPage"
    required property SignInController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("signIn") }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 30
            y: 20
            width: scroller.width - 60
            spacing: 12

            ThirdPartySignInSection {
                width: parent.width
                visible: false
                signUp: false
            }

            LabelledTextField {
                id: emailField
                objectName: "signInEmailField"
                width: parent.width
                label: Texts.t("email")
                text: root.controller.email
                field.objectName: "signInEmailInput"
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onTextEdited: text => root.controller.setEmail(text)
            }

            Column {
                width: parent.width
                spacing: 6
                LabelledTextField {
                    objectName: "signInPasswordField"
                    width: parent.width
                    label: Texts.t("password")
                    text: root.controller.password
                    field.objectName: "signInPasswordInput"
                    obscure: !root.controller.passwordVisible
                    showEyeToggle: true
                    onTextEdited: text => root.controller.setPassword(text)
                    onEyeTapped: root.controller.togglePasswordVisible()
                }
                TextLink {
                    objectName: "forgotPasswordLink"
                    anchors.right: parent.right
                    text: Texts.t("forgotPassword") + "?"
                    font: Theme.textStyle("textStyle12Regular")
                    color: Theme.primaryColor
                    onTapped: root.controller.openForgotPassword()
                }
            }

            Item {
                width: parent.width
                height: 28
                Text {
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    anchors.left: parent.left
                    anchors.right: rememberSwitch.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.t("rememberMeOnThisDevice")
                    font: Theme.textStyle("smallTextStyle")
                    color: Theme.bodyTextColor
                    elide: Text.ElideRight
                }
                SwitchRow {
                    id: rememberSwitch
                    objectName: "rememberSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 28
                    value: root.controller.remember
                    onToggledTo: value => root.controller.setRemember(value)
                }
            }

            AgreementCheckRow {
                objectName: "signInAgreement"
                width: parent.width
                checked: root.controller.agreed
                onToggledTo: checked => root.controller.setAgreed(checked)
            }

            Item {
                width: parent.width
                height: 36
                Text {
                    textFormat: Text.PlainText
                    objectName: "signInError"
                    horizontalAlignment: Text.AlignLeft
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    text: root.controller.errorText
                    font: Theme.textStyle("textStyle12Regular")
                    color: Theme.themeErrorColor
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                }
            }

            PrimaryButton {
                objectName: "signInButton"
                width: parent.width
                text: Texts.t("signIn")
                enabled: root.controller.formValid
                onTapped: root.controller.signIn()
            }

            OutlineButton {
                objectName: "noAccountButton"
                width: parent.width
                text: Texts.t("noAccount")
                onTapped: root.controller.openSignUp()
            }
        }
    }
}
