import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Account

// "/forgetPassword": the steps of a password reset on one screen, each with its picture, its
// text and its fields; after the result the page closes by itself.
PageScaffold {
    id: root
    objectName: "forgotPasswordPage"
    required property ForgotPasswordController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("forgotPassword") }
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

            SvgIcon {
                objectName: "forgotPasswordStepIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                asset: root.controller.stepIcon
                iconSize: 156
            }

            Text {
                textFormat: Text.PlainText
                objectName: "forgotPasswordStepText"
                width: parent.width
                text: root.controller.stepText
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.bodyTextColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            LabelledTextField {
                objectName: "resetEmailField"
                visible: root.controller.step === "input_email"
                width: parent.width
                label: Texts.t("email")
                text: root.controller.email
                field.objectName: "resetEmailInput"
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onTextEdited: text => root.controller.setEmail(text)
            }

            LabelledTextField {
                objectName: "resetCodeField"
                visible: root.controller.step === "input_code"
                width: parent.width
                label: Texts.t("verifyCode")
                text: root.controller.code
                field.objectName: "resetCodeInput"
                field.inputMethodHints: Qt.ImhDigitsOnly
                onTextEdited: text => root.controller.setCode(text)
            }

            LabelledTextField {
                objectName: "resetNewPasswordField"
                visible: root.controller.step === "input_password"
                width: parent.width
                label: Texts.t("newPassword")
                hint: Texts.t("passwordHint")
                text: root.controller.newPassword
                field.objectName: "resetNewPasswordInput"
                obscure: root.controller.newPasswordObscured
                showEyeToggle: true
                onTextEdited: text => root.controller.setNewPassword(text)
                onEyeTapped: root.controller.toggleNewPasswordObscured()
            }

            LabelledTextField {
                objectName: "resetConfirmPasswordField"
                visible: root.controller.step === "input_password"
                width: parent.width
                label: Texts.t("confirmPassword")
                hint: Texts.t("passwordHint")
                text: root.controller.confirmation
                field.objectName: "resetConfirmPasswordInput"
                obscure: root.controller.confirmationObscured
                showEyeToggle: true
                onTextEdited: text => root.controller.setConfirmation(text)
                onEyeTapped: root.controller.toggleConfirmationObscured()
            }

            Item {
                width: parent.width
                height: 36
                Text {
                    textFormat: Text.PlainText
                    objectName: "resetError"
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
                objectName: "resetMainButton"
                width: parent.width
                text: root.controller.buttonText
                enabled: root.controller.formValid
                onTapped: root.controller.pressMainButton()
            }

            TextLink {
                objectName: "resetBottomLink"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: text.length > 0
                text: root.controller.step === "input_email" ? Texts.t("cancel")
                      : root.controller.step === "input_code" ? Texts.t("sendAgain2") : ""
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.primaryColor
                onTapped: root.controller.pressBottomLink()
            }
        }
    }
}
