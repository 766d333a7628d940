import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.SpeedTest

// The line test while it runs and its results.
PageScaffold {
    id: root
    objectName: "speedTestAccessPage"
    required property LineSpeedTestController controller
    readonly property var home: Navigator.findController("SpeedTestController")
    readonly property bool finished: controller.finished

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("internetTest")
            backHandler: function() { root.controller.confirmLeaveSpeedTest() }
        }
    }

    component ResultColumn: ColumnLayout {
        required property string icon
        required property string label
        required property string value
        required property bool measuring
        property string valueName
        property string dotsName
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            spacing: 4
            SvgIcon { asset: parent.parent.icon; iconSize: 16 }
            Text { text: Texts.t(parent.parent.label); color: Theme.bodyTextColor; font: Theme.font(13, 600) }
            Text { text: "Mbps"; color: Theme.secondaryTextColor; font: Theme.font(12, 400) }
        }
        Item {
            Layout.preferredHeight: 44
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                objectName: parent.parent.valueName
                anchors.verticalCenter: parent.verticalCenter
                visible: !parent.parent.measuring
                text: parent.parent.value
                color: Theme.primaryTextColor
                font: Theme.font(32, 300)
            }
            DotsProgressView {
                objectName: parent.parent.dotsName
                anchors.verticalCenter: parent.verticalCenter
                visible: parent.parent.measuring
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.bottomMargin: 16
        spacing: 16

        GaugeBlock {
            Layout.alignment: Qt.AlignHCenter
            visible: !root.finished
            previousMbps: root.controller.previousMbps
            currentMbps: root.controller.currentMbps
            duration: root.controller.barState === "barStateFinish" ? 1500 : root.controller.sampleIntervalMs
            upload: root.controller.phase !== "operatorsDownload"
        }

        CardPanel {
            Layout.fillWidth: true
            Layout.topMargin: root.finished ? 24 : 0
            radius: 12
            padding: 14
            RowLayout {
                implicitHeight: 40
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 4
                        Text {
                            textFormat: Text.PlainText
                            text: root.home ? root.home.ip : ""
                            color: Theme.primaryTextColor
                            font: Theme.font(14, 500)
                        }
                        SvgIcon { asset: "assets/svg/speed_test_icon_you.svg"; iconSize: 20 }
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: root.home ? root.home.isp : ""
                        elide: Text.ElideRight
                        color: Theme.secondaryTextColor
                        font: Theme.font(12, 400)
                    }
                }
                SvgIcon { asset: "assets/svg/speed_test_icon_arrow_right_round.svg"; iconSize: 20 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignRight
                        text: root.controller.hasEntryPoint ? root.controller.entryCountry : Texts.t("routingMode")
                        color: Theme.primaryTextColor
                        font: Theme.font(14, 500)
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            text: root.controller.hasEntryPoint ? root.controller.entryCity : Texts.t("Automatic")
                            color: Theme.secondaryTextColor
                            font: Theme.font(12, 400)
                        }
                        TextLink {
                            objectName: "changeServerButton"
                            text: Texts.t("changeServer")
                            color: root.finished ? Theme.primaryColor : Theme.tertiaryTextColor
                            font: Theme.font(12, 500)
                            onTapped: root.controller.changeEntryPoint()
                        }
                    }
                }
            }
        }

        CardPanel {
            Layout.fillWidth: true
            radius: 12
            padding: 16
            ColumnLayout {
                spacing: 16
                RowLayout {
                    spacing: 28
                    ResultColumn {
                        icon: "assets/svg/speed_test_icon_download.svg"
                        label: "download"
                        value: root.controller.download
                        valueName: "downloadValue"
                        dotsName: "downloadDots"
                        measuring: root.controller.download === "-" && root.controller.phase === "operatorsDownload" && !root.finished
                    }
                    ResultColumn {
                        icon: "assets/svg/speed_test_icon_upload.svg"
                        label: "upload"
                        value: root.controller.upload
                        valueName: "uploadValue"
                        dotsName: "uploadDots"
                        measuring: root.controller.upload === "-" && root.controller.phase === "operatorsUpload" && !root.finished
                    }
                }
                LatencyRows {
                    Layout.fillWidth: true
                    visible: root.finished
                    delay: root.controller.delay
                    jitter: root.controller.jitter
                    packetLoss: root.controller.packetLoss
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: root.finished
            wrapMode: Text.Wrap
            text: Texts.t("speedTestTip")
            color: Theme.secondaryTextColor
            font: Theme.font(12, 400)
        }

        Item { Layout.fillHeight: true }

        OutlineButton {
            objectName: "cancelSpeedTestButton"
            Layout.fillWidth: true
            visible: !root.finished
            text: Texts.t("cancel")
            onTapped: root.controller.leave()
        }
        PrimaryButton {
            objectName: "testAgainButton"
            Layout.fillWidth: true
            visible: root.finished
            text: Texts.t("testAgain")
            onTapped: root.controller.startLineSpeedTest()
        }
        TextLink {
            objectName: "goBackButton"
            Layout.alignment: Qt.AlignHCenter
            visible: root.finished
            text: Texts.t("goBack")
            color: Theme.primaryColor
            font: Theme.font(14, 500)
            onTapped: root.controller.leave()
        }
    }
}
