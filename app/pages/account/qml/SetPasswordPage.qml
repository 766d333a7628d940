import QtQuick
import App.Frame
import App.Pages.Account

// "/setPassword": the first password of an account that has none.
PageScaffold {
    id: root
    objectName: "setPasswordPage"
    required property SetPasswordController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("setPassword") }
    }

    PasswordFormView {
        x: 24
        y: 24
        width: parent.width - 48
        form: root.controller.form
        onSubmitted: root.controller.submit()
    }
}
