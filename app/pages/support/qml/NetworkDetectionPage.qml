import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "networkDetectionPage"
    required property NetworkDetectionController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("networkDetectionPageTitle") }
    }

    component ActionRow: CardPanel {
        id: row
        required property string title
        required property string icon
        signal tapped()
        Layout.fillWidth: true
        radius: 12
        Item {
            implicitHeight: 56
            SvgIcon {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                asset: row.icon
                iconSize: 24
            }
            Text {
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                anchors.left: parent.left
                anchors.leftMargin: 52
                anchors.right: parent.right
                anchors.rightMargin: 48
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.t(row.title)
                elide: Text.ElideRight
                font: Theme.textStyle("textStyle14Medium")
                color: Theme.primaryTextColor
            }
            SvgIcon {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                asset: "assets/svg/speed_test_arrow_right.svg"
                iconSize: 24
            }
            TapHandler { onTapped: row.tapped() }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Image {
            objectName: "detectionPicture"
            Layout.fillWidth: true
            Layout.preferredHeight: 126
            fillMode: Image.PreserveAspectFit
            sourceSize.height: 126
            source: "image://icon/assets/svg/network_detection_bg_top.svg"
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.width * 0.8
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.5
            text: Texts.t("networkDetectionPageDescription")
            font: Theme.textStyle("textStyle13Regular")
            color: Theme.bodyTextColor
        }
        ActionRow {
            objectName: "checkEnvironmentRow"
            title: "networkDetectionCheckEnvironment"
            icon: "assets/svg/setting_environmental_detection_icon.svg"
            onTapped: root.controller.checkEnvironment()
        }
        ActionRow {
            objectName: "speedTestRow"
            title: "networkDetectionSpeedTest"
            icon: "assets/svg/setting_icon_speed_test.svg"
            onTapped: root.controller.openSpeedTest()
        }
        ActionRow {
            objectName: "roamingRow"
            title: "networkDetectionSimRoamingCheck"
            icon: "assets/svg/network_detection_roaming.svg"
            onTapped: root.controller.openRepairPage()
        }
        Item { Layout.fillHeight: true }
    }
}
