import QtQuick
import App.Frame
import App.Pages.Account

// "/changePassword": the current password and the new one twice; a change ends the session.
PageScaffold {
    id: root
    objectName: "changePasswordPage"
    required property ChangePasswordController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("changePassword") }
    }

    PasswordFormView {
        x: 24
        y: 24
        width: parent.width - 48
        form: root.controller.form
        asksOldPassword: true
        onSubmitted: root.controller.submit()
    }
}
