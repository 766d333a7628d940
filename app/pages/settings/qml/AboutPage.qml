import QtQuick
import App.Frame
import App.Pages.Settings

// Logo, name, version, the support and update rows, proxy mode, the legal links and the owner's
// line. Quick taps on the name or the logo lead to the hidden entries.
PageScaffold {
    id: root
    objectName: "aboutPage"
    required property AboutController controller
    safeArea: true

    HiddenTapCounter {
        id: nameTaps
        target: root.controller.nameTapTarget
        label: "clickNameCount ----- "
    }
    HiddenTapCounter {
        id: logoTaps
        target: root.controller.logoTapTarget
        label: "clickLogo ----- "
    }

    titleBar: Component {
        AppTitleBar { title: Texts.t("about") }
    }

    Flickable {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        contentHeight: content.height + 24
        clip: true

        Column {
            id: content
            x: 16
            y: 32
            width: parent.width - 32
            spacing: 12

            SvgIcon {
                objectName: "aboutLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                asset: "assets/svg/common_logo_vanto.svg"
                iconSize: 72
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (logoTaps.tap()) root.controller.showBuildNumber()
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "aboutName"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.controller.displayName
                font: Theme.textStyle("textStyle20Semibold")
                color: Theme.primaryTextColor
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (nameTaps.tap()) root.controller.offerOperationLogs()
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "aboutVersion"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Texts.format(Texts.t("version"), [root.controller.versionText])
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.secondaryTextColor
                MouseArea {
                    anchors.fill: parent
                    onDoubleClicked: root.controller.showDetailedVersion()
                }
            }
            Item { width: 1; height: 12 }

            RowGroupCard {
                objectName: "aboutCard"
                width: parent.width
                rows: [
                    RowItem {
                        objectName: "contactRow"
                        title: Texts.t("contactUs")
                        subtitle: root.controller.supportAddress
                        titleExpands: true
                        endView: Component {
                            SvgIcon { asset: "assets/svg/about_icon_copy.svg"; iconSize: 22 }
                        }
                        tapAction: () => root.controller.contactSupport()
                    },
                    RowItem {
                        objectName: "checkUpdateRow"
                        title: Texts.t("checkUpdate")
                        titleExpands: true
                        tapAction: () => root.controller.checkUpdate()
                    },
                    RowItem {
                        objectName: "proxyModeRow"
                        title: Texts.t("proxyMode")
                        subtitle: root.controller.proxyMode ? Texts.t("turnOffProxyMode")
                                                            : Texts.t("turnOnProxyMode")
                        titleExpands: true
                        endView: Component {
                            SwitchRow {
                                objectName: "proxyModeSwitch"
                                value: root.controller.proxyMode
                                onToggledTo: value => root.controller.onProxySwitchChanged(value)
                            }
                        }
                    }
                ]
            }
        }
    }

    Column {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        bottomPadding: 16
        spacing: 6

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            TextLink {
                objectName: "aboutTermsLink"
                text: Texts.t("termsService")
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.primaryColor
                onTapped: Links.openTermsService()
            }
            Text {
                textFormat: Text.PlainText
                text: " & "
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.secondaryTextColor
            }
            TextLink {
                objectName: "aboutPrivacyLink"
                text: Texts.t("privacyPolicy")
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.primaryColor
                onTapped: Links.openPrivacyPolicy()
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "aboutNotice"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            leftPadding: 16
            rightPadding: 16
            text: root.controller.noticeLine
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.secondaryTextColor
        }
    }
}
