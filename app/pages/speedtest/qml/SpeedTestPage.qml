import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.SpeedTest

// The speed-test home: the two tests' cards and the user's network.
PageScaffold {
    id: root
    objectName: "speedTestPage"
    required property SpeedTestController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("internetTest") }
    }

    component TestCard: CardButton {
        id: card
        required property string icon
        required property string title
        required property string action
        Layout.fillWidth: true
        radius: 12
        Item {
            implicitHeight: 72
            SvgIcon {
                id: cardIcon
                objectName: card.objectName + "Icon"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                asset: card.icon
                iconSize: 28
            }
            Text {
                textFormat: Text.PlainText
                anchors.left: cardIcon.right
                anchors.leftMargin: 12
                anchors.right: actionText.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: card.title
                elide: Text.ElideRight
                color: Theme.primaryTextColor
                font: Theme.font(16, 600)
            }
            Text {
                textFormat: Text.PlainText
                id: actionText
                anchors.right: arrow.left
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.width / 2)
                text: card.action
                elide: Text.ElideRight
                color: Theme.primaryColor
                font: Theme.font(14, 500)
            }
            SvgIcon {
                id: arrow
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                asset: "assets/svg/speed_test_arrow_right.svg"
                iconSize: 24
            }
        }
    }

    component InfoRow: RowLayout {
        required property string icon
        required property string label
        required property string value
        property string valueName
        Layout.fillWidth: true
        spacing: 10
        SvgIcon { asset: parent.icon; iconSize: 20 }
        Text {
            textFormat: Text.PlainText
            text: Texts.t(parent.label)
            color: Theme.bodyTextColor
            font: Theme.font(14, 400)
        }
        Item { Layout.fillWidth: true }
        Text {
            textFormat: Text.PlainText
            objectName: parent.valueName
            text: parent.value
            color: Theme.primaryTextColor
            font: Theme.font(14, 500)
        }
    }

    SkeletonView {
        anchors.fill: parent
        anchors.margins: 16
        loading: root.controller.loading

        ColumnLayout {
            width: parent.width
            spacing: 12

            TestCard {
                objectName: "accessTestCard"
                icon: "assets/svg/speed_test_icon_public_net.svg"
                title: Texts.t("publicNetwork")
                action: Texts.t("accessTest")
                onTapped: root.controller.openAccessTest()
            }
            TestCard {
                objectName: "accelerateTestCard"
                icon: "assets/svg/speed_test_icon_vanto.svg"
                title: "Plimo X"
                action: Texts.t("accelerateTest")
                onTapped: root.controller.openAccelerateTest()
            }
            Item { Layout.preferredHeight: 12 }
            Text {
                textFormat: Text.PlainText
                text: Texts.t("Your network")
                color: Theme.primaryTextColor
                font: Theme.font(16, 600)
            }
            CardPanel {
                Layout.fillWidth: true
                radius: 12
                padding: 16
                ColumnLayout {
                    spacing: 16
                    InfoRow {
                        icon: "assets/svg/speed_test_icon_sni.svg"
                        label: "isp"
                        valueName: "ispValue"
                        value: root.controller.loading ? Texts.t("fakeData") : root.controller.isp
                    }
                    InfoRow {
                        icon: "assets/svg/speed_test_icon_ip.svg"
                        label: "localIP"
                        valueName: "ipValue"
                        value: root.controller.loading ? Texts.t("fakeData") : root.controller.ip
                    }
                }
            }
        }
    }
}
