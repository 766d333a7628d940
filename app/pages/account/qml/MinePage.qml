import QtQuick
import App.Frame
import App.Pages.Account

// The settings tab: the user card and the menu of the pages reached from it.
PageScaffold {
    id: root
    objectName: "minePage"
    property MineController controller: MinePageBinding.controller()

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("settings")
            showBack: false
            bottomLineWidth: 0
        }
    }

    component MenuIcon: Item {
        id: menuIcon
        required property string asset
        implicitWidth: 24 + 12
        implicitHeight: 24
        // The gap stays between the icon and the title, also in a mirrored row.
        SvgIcon { anchors.left: parent.left; asset: menuIcon.asset; iconSize: 24 }
    }

    component MenuRow: SettingsRow {
        id: menuRow
        required property string titleKey
        required property string icon
        property var action: null
        property Component trailing: null
        property string trailingText
        width: parent ? parent.width : 0
        item: RowItem {
            title: Texts.t(menuRow.titleKey)
            leadingView: Component { MenuIcon { asset: menuRow.icon } }
            trailingView: menuRow.trailing
            trailingText: menuRow.trailingText
            rowHeight: 56
            tapAction: menuRow.action
        }
    }

    component Divider: Rectangle {
        x: 24
        width: parent ? parent.width - 48 : 0
        height: Theme.hairline
        color: Theme.surfaceContainerHighest
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.height + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 12

            CardButton {
                objectName: "mineUserCard"
                width: parent.width
                radius: 10
                onTapped: root.controller.openAccountOrSignIn()
                MineUserCard { controller: root.controller }
            }

            CardPanel {
                objectName: "mineMenu"
                width: parent.width
                radius: 10

                Column {
                    MenuRow {
                        objectName: "mineInternetTestRow"
                        titleKey: "internetTest"
                        icon: "assets/svg/setting_icon_speed_test.svg"
                        action: () => root.controller.openEntry("/speedTestMain", true, false)
                    }
                    Divider { visible: appOptimizationRow.visible }
                    MenuRow {
                        id: appOptimizationRow
                        objectName: "mineAppOptimizationRow"
                        visible: root.controller.signedIn && root.controller.companyEnabled
                        titleKey: "applicationOptimization"
                        icon: "assets/svg/setting_app_optimization.svg"
                        action: () => root.controller.openEntry("/appOptimization", true, true)
                    }
                    Divider { visible: feedbackRow.visible }
                    MenuRow {
                        id: feedbackRow
                        objectName: "mineFeedbackRow"
                        visible: root.controller.signedIn
                        titleKey: "feedback"
                        icon: "assets/svg/setting_icon_feedback.svg"
                        action: () => root.controller.openEntry("/reportRecordList", true, false)
                        trailing: Component {
                            Item {
                                implicitHeight: 10
                                // The dot follows the flag by itself; the row stays as it is.
                                Rectangle {
                                    objectName: "mineUnreadDot"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: root.controller.hasUnreadTicketReply
                                    width: 10
                                    height: 10
                                    radius: 5
                                    color: "#FF3B30"
                                    border.color: "#FFFFFF"
                                    border.width: 1.5
                                }
                            }
                        }
                    }
                    Divider {}
                    MenuRow {
                        objectName: "mineSettingsRow"
                        titleKey: "settings"
                        icon: "assets/svg/setting_icon_setting.svg"
                        action: () => root.controller.openEntry("/settings", false, false)
                    }
                    Divider {}
                    MenuRow {
                        objectName: "mineAboutRow"
                        titleKey: "about"
                        icon: "assets/svg/setting_icon_about.svg"
                        trailingText: Texts.format(Texts.t("version"), [root.controller.state.version])
                        action: () => root.controller.openEntry("/about", false, false)
                    }
                }
            }
        }
    }
}
