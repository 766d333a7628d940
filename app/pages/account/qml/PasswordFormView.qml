import QtQuick
import App.Frame
import App.Pages.Account

// The fields of a password page, the rule, the error line and the confirm button.
Column {
    id: root
    required property PasswordForm form
    property bool asksOldPassword: false
    signal submitted()

    spacing: 12

    LabelledTextField {
        objectName: "oldPasswordField"
        visible: root.asksOldPassword
        width: parent.width
        label: Texts.t("oldPassword")
        obscure: true
        field.objectName: "oldPasswordInput"
        onTextEdited: text => root.form.setOldPassword(text)
    }
    LabelledTextField {
        objectName: "newPasswordField"
        width: parent.width
        label: Texts.t("newPassword")
        obscure: true
        field.objectName: "newPasswordInput"
        onTextEdited: text => root.form.setNewPassword(text)
    }
    LabelledTextField {
        objectName: "confirmPasswordField"
        width: parent.width
        label: Texts.t("confirmPassword")
        obscure: true
        field.objectName: "confirmPasswordInput"
        onTextEdited: text => root.form.setConfirmation(text)
    }
    Text {
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignLeft
        width: parent.width
        wrapMode: Text.Wrap
        text: "*" + Texts.t("passwordHint")
        font: Theme.textStyle("smallTextStyle")
        color: Theme.secondaryTextColor
    }
    Text {
        textFormat: Text.PlainText
        objectName: "passwordErrorText"
        horizontalAlignment: Text.AlignLeft
        width: parent.width
        wrapMode: Text.Wrap
        text: root.form.errorText
        font: Theme.font(10, 400)
        color: Theme.themeErrorColor
    }
    PrimaryButton {
        objectName: "passwordConfirmButton"
        width: parent.width
        text: Texts.t("confirm")
        enabled: root.form.formValid
        onTapped: root.submitted()
    }
}
