import QtQuick
import App.Frame
import App.Pages.Settings

// The terms of service and the privacy policy, each opened in the browser.
PageScaffold {
    id: root
    objectName: "termsPage"
    required property TermsController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("termsServiceTitle") }
    }

    SettingsRowsCard {
        objectName: "termsCard"
        x: 16
        y: 16
        width: parent.width - 32
        rows: [
            { name: "termsServiceRow", title: "termsServiceTitle", trailing: "", target: "terms" },
            { name: "privacyPolicyRow", title: "privacyPolicy", trailing: "", target: "privacy" }
        ]
        onTapped: target => target === "terms" ? Links.openTermsService() : Links.openPrivacyPolicy()
    }
}
