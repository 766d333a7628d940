import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Account

// "/signUp": e-mail, the code mailed to it and a password make a new account; the provider
// buttons are built but never shown on this platform.
PageScaffold {
    id: root
    objectName: "signUpPage"
    required property SignUpController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("signUp") }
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
                signUp: true
            }

            LabelledTextField {
                objectName: "signUpEmailField"
                width: parent.width
                label: Texts.t("email")
                requiredMark: true
                text: root.controller.email
                field.objectName: "signUpEmailInput"
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onTextEdited: text => root.controller.setEmail(text)
            }

            Item {
                width: parent.width
                height: codeField.height
                LabelledTextField {
                    id: codeField
                    objectName: "signUpCodeField"
                    anchors.left: parent.left
                    anchors.right: sendButton.left
                    anchors.rightMargin: 10
                    label: Texts.t("verifyCode")
                    requiredMark: true
                    text: root.controller.code
                    field.objectName: "signUpCodeInput"
                    field.inputMethodHints: Qt.ImhDigitsOnly
                    onTextEdited: text => root.controller.setCode(text)
                }
                PrimaryButton {
                    id: sendButton
                    objectName: "sendCodeButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: 140
                    text: root.controller.counting ? String(root.controller.countdown)
                                                   : Texts.t("send")
                    enabled: root.controller.sendEnabled
                    onTapped: root.controller.sendCode()
                }
            }

            Column {
                width: parent.width
                spacing: 6
                LabelledTextField {
                    objectName: "signUpPasswordField"
                    width: parent.width
                    label: Texts.t("password")
                    requiredMark: true
                    text: root.controller.password
                    field.objectName: "signUpPasswordInput"
                    obscure: !root.controller.passwordVisible
                    showEyeToggle: true
                    onTextEdited: text => root.controller.setPassword(text)
                    onEyeTapped: root.controller.togglePasswordVisible()
                }
                Text {
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    width: parent.width
                    text: "*" + Texts.t("passwordHint")
                    font: Theme.textStyle("smallTextStyle")
                    color: Theme.secondaryTextColor
                    wrapMode: Text.Wrap
                }
            }

            Item {
                width: parent.width
                height: 36
                Text {
                    textFormat: Text.PlainText
                    objectName: "signUpError"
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
                objectName: "signUpButton"
                width: parent.width
                text: Texts.t("signUp")
                enabled: root.controller.formValid
                onTapped: root.controller.signUp()
            }

            AgreementCheckRow {
                objectName: "signUpAgreement"
                width: parent.width
                checked: root.controller.agreed
                onToggledTo: checked => root.controller.setAgreed(checked)
            }

            OutlineButton {
                objectName: "haveAccountButton"
                width: parent.width
                text: Texts.t("haveAccount")
                onTapped: root.controller.openSignIn()
            }
        }
    }
}
