import QtQuick
import App.Frame
import App.Pages.Settings

// The network information and, where the company allows it, the kill switch with its value.
PageScaffold {
    id: root
    objectName: "privacyPage"
    required property PrivacyController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("privacy") }
    }

    SettingsRowsCard {
        objectName: "privacyCard"
        x: 16
        y: 16
        width: parent.width - 32
        rows: {
            const rows = [{ name: "privacyNetworkRow", title: "network", trailing: "", target: "network" }]
            if (root.controller.killSwitchAllowed)
                rows.push({ name: "privacyKillSwitchRow", title: "killSwitch",
                            trailing: root.controller.killSwitchOn ? "on" : "off", target: "killSwitch" })
            return rows
        }
        onTapped: target => target === "network" ? root.controller.openNetworkInfo()
                                                 : root.controller.openKillSwitch()
    }
}
