import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "environmentCheckPage"
    required property EnvironmentCheckController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("configurationDetection") }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Image {
            objectName: "environmentPicture"
            Layout.fillWidth: true
            Layout.preferredHeight: 126
            fillMode: Image.PreserveAspectFit
            sourceSize.height: 126
            source: "image://icon/assets/svg/environmental_bg_top.svg"
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 293
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.t("environmentalDetectionInfo")
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
        }
        Row {
            objectName: "agreeRow"
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                width: 24
                height: 24
                radius: 6
                color: root.controller.agreed ? Theme.primaryColor : "transparent"
                border.width: root.controller.agreed ? 0 : 1.5
                border.color: Theme.secondaryTextColor
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: root.controller.agreed
                    text: "✓"
                    color: Theme.onPrimaryColor
                    font: Theme.font(13, 700)
                }
            }
            Text {
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                width: parent.width - 32
                wrapMode: Text.Wrap
                text: Texts.t("environmentalAgree")
                font: Theme.textStyle("textStyle13Regular")
                color: Theme.bodyTextColor
            }
            TapHandler { onTapped: root.controller.agreed = !root.controller.agreed }
        }
        Item { Layout.fillHeight: true }
        PrimaryButton {
            objectName: "startDetectionButton"
            Layout.fillWidth: true
            text: Texts.t("startingDetection")
            onTapped: root.controller.startDetection()
        }
    }
}
