import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "networkTestPage"
    required property NetworkTestController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("configurationDetection") }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        CardPanel {
            Layout.fillWidth: true
            radius: 12
            Column {
                NetworkStateRow {
                    objectName: "connectionRow"
                    width: parent.width
                    label: "normalNetworkConnection"
                    state: root.controller.connection
                }
                NetworkStateRow {
                    objectName: "otherVpnRow"
                    width: parent.width
                    label: "noVpnRunning"
                    state: root.controller.otherVpn
                }
                NetworkStateRow {
                    objectName: "proxyRow"
                    width: parent.width
                    label: "noProxy"
                    state: root.controller.proxy
                }
                NetworkStateRow {
                    objectName: "dnsRow"
                    width: parent.width
                    label: "correctDns"
                    state: root.controller.dns
                }
                NetworkStateRow {
                    objectName: "reportUploadRow"
                    width: parent.width
                    visible: root.controller.isReport
                    label: "reportUploaded"
                    state: root.controller.reportUpload
                }
            }
        }

        Text {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: Texts.t("environmentalTip")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.textStyle("textStyle13Regular")
            color: Theme.bodyTextColor
        }

        Item { Layout.fillHeight: true }

        PrimaryButton {
            objectName: "testAgainButton"
            Layout.fillWidth: true
            text: Texts.t("testAgain")
            onTapped: root.controller.testAgain()
        }

        TextLink {
            objectName: "goBackLink"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            visible: !root.controller.hideBack
            text: Texts.t("goBack")
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryColor
            onTapped: root.controller.goBack()
        }
    }
}
