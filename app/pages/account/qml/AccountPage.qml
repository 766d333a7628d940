import QtQuick
import App.Frame
import App.Pages.Account

// "/account": the account's e-mail and company, its devices, the password, the deletion and the
// sign-out.
PageScaffold {
    id: root
    objectName: "accountPage"
    required property AccountController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("myAccount") }
    }

    component AccountRow: SettingsRow {
        id: accountRow
        property string title
        property string subtitle
        property string trailingText
        property Component trailing: null
        property var action: null
        width: parent ? parent.width : 0
        item: RowItem {
            title: accountRow.title
            subtitle: accountRow.subtitle
            trailingText: accountRow.trailingText
            trailingView: accountRow.trailing
            // Rows without an arrow keep the height of the others.
            rowHeight: accountRow.subtitle.length > 0 ? 0 : 50
            tapAction: accountRow.action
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
        anchors.bottomMargin: logoutArea.height
        contentHeight: card.height + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        CardPanel {
            id: card
            objectName: "accountRows"
            x: 16
            y: 16
            width: parent.width - 32
            radius: 10

            Column {
                AccountRow {
                    objectName: "accountEmailRow"
                    title: Texts.t("account")
                    trailing: Component {
                        Row {
                            spacing: 6
                            layoutDirection: Qt.RightToLeft
                            SvgIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                asset: "assets/svg/account_icon_person.svg"
                                iconSize: 16
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "accountEmailText"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, parent.width - 22)
                                text: root.controller.state.email
                                font: Theme.textStyle("textStyle14Regular")
                                color: Theme.secondaryTextColor
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
                Divider { visible: companyRow.visible }
                AccountRow {
                    id: companyRow
                    objectName: "accountCompanyRow"
                    visible: root.controller.business
                    title: Texts.t("company")
                    trailingText: root.controller.companyName
                }
                Divider {}
                AccountRow {
                    objectName: "accountDevicesRow"
                    title: Texts.t("devices")
                    action: () => root.controller.openDevices()
                }
                Divider { visible: changePasswordRow.visible }
                AccountRow {
                    id: changePasswordRow
                    objectName: "accountChangePasswordRow"
                    visible: root.controller.state.hasPassword === true
                    title: Texts.t("changePassword")
                    action: () => root.controller.openChangePassword()
                }
                Divider { visible: setPasswordRow.visible }
                SettingsRow {
                    id: setPasswordRow
                    objectName: "accountSetPasswordRow"
                    visible: root.controller.state.hasPassword === false
                    width: parent.width
                    item: RowItem {
                        title: Texts.t("setPassword")
                        rowHeight: 50
                        trailingView: Component {
                            Item {
                                implicitWidth: 20
                                implicitHeight: 20
                                SvgIcon {
                                    objectName: "accountSetPasswordWarning"
                                    anchors.left: parent.left
                                    asset: "assets/svg/common_icon_warning_triangle.svg"
                                    iconSize: 20
                                }
                            }
                        }
                        tapAction: () => root.controller.openSetPassword()
                    }
                }
                Divider {}
                AccountRow {
                    objectName: "accountDeleteRow"
                    title: Texts.t("deleteAccount")
                    subtitle: Texts.t("cannotRestored")
                    action: () => root.controller.openDeleteAccount()
                }
            }
        }
    }

    Item {
        id: logoutArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44 + 32

        PillButton {
            objectName: "accountLogoutButton"
            x: 16
            y: 16
            width: parent.width - 32
            height: 44
            radius: 10
            text: Texts.t("logout")
            textColor: Theme.primaryTextColor
            fillColor: Theme.cardColor
            onTapped: root.controller.signOut()
        }
    }
}
