import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.SpeedTest

// The acceleration test while it runs and its results.
PageScaffold {
    id: root
    objectName: "speedTestResultPage"
    required property AccelerationSpeedTestController controller
    readonly property var home: Navigator.findController("SpeedTestController")
    readonly property bool finished: controller.finished
    readonly property color accent: "#FF00CC9A"

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("internetTest")
            backHandler: function() { root.controller.confirmLeaveSpeedTest() }
        }
    }

    component Stop: RowLayout {
        required property string first
        required property string second
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        spacing: 10
        Rectangle { width: 10; height: 10; radius: 5; color: root.accent }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: parent.parent.first; elide: Text.ElideRight; color: Theme.primaryTextColor; font: Theme.font(14, 500) }
            Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: parent.parent.second; elide: Text.ElideRight; color: Theme.secondaryTextColor; font: Theme.font(12, 400) }
        }
    }

    // The label over its bar, the speed beside both: one line of the large figures a row, so that
    // the whole result fits the window.
    component SpeedRow: RowLayout {
        id: speedRow
        required property string label
        required property real barWidth
        required property color barColor
        required property string speed
        required property color speedColor
        property string speedName
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
            Text { textFormat: Text.PlainText; text: speedRow.label; color: Theme.bodyTextColor; font: Theme.font(13, 500) }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 7
                Rectangle {
                    width: speedRow.barWidth
                    height: 7
                    radius: 4
                    color: speedRow.barColor
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: speedRow.speedName
            Layout.alignment: Qt.AlignVCenter
            text: speedRow.speed
            color: speedRow.speedColor
            font: Theme.font(32, 300)
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 32
        clip: true

        ColumnLayout {
            id: content
            x: 28
            width: parent.width - 56
            spacing: 12

            GaugeBlock {
                Layout.alignment: Qt.AlignHCenter
                visible: !root.finished
                previousMbps: root.controller.previousMbps
                currentMbps: root.controller.currentMbps
                duration: 1000
            }

            CardPanel {
                Layout.fillWidth: true
                Layout.topMargin: root.finished ? 16 : 0
                radius: 12
                padding: 14
                // The card sizes itself by its one child: the block of stops is 40 a stop.
                Item {
                    objectName: "routeStops"
                    implicitHeight: root.controller.isUrlTest ? 120 : 80
                    Rectangle {
                        x: 4
                        y: 20
                        width: 2
                        height: parent.height - 40
                        color: Theme.secondaryContainer
                    }
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 0
                        Stop {
                            first: root.home ? root.home.ip : ""
                            second: root.home ? root.home.isp : ""
                        }
                        Stop {
                            first: root.controller.locationCountry
                            second: root.controller.locationCity
                        }
                        Stop {
                            visible: root.controller.isUrlTest
                            objectName: "urlStop"
                            first: Texts.t("urlIp")
                            second: root.controller.url
                        }
                    }
                }
            }

            CardPanel {
                objectName: "effectCard"
                Layout.fillWidth: true
                visible: root.finished
                radius: 12
                padding: 16
                RowLayout {
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: Texts.t("afterUsingVanto")
                        color: Theme.bodyTextColor
                        font: Theme.font(14, 500)
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "effectValue"
                        text: root.controller.effect + "%"
                        color: root.accent
                        font: Theme.font(32, 300)
                    }
                }
            }

            CardPanel {
                Layout.fillWidth: true
                visible: root.finished
                radius: 12
                padding: 16
                ColumnLayout {
                    spacing: 12
                    RowLayout {
                        spacing: 4
                        SvgIcon { asset: "assets/svg/speed_test_icon_download.svg"; iconSize: 16 }
                        Text { text: Texts.t("download"); color: Theme.bodyTextColor; font: Theme.font(13, 600) }
                        Text { text: "Mbps"; color: Theme.secondaryTextColor; font: Theme.font(12, 400) }
                    }
                    SpeedRow {
                        label: "Plimo X"
                        barWidth: root.controller.acceleratedBarWidth
                        barColor: root.accent
                        speed: root.controller.acceleratedSpeed
                        speedColor: root.accent
                        speedName: "acceleratedSpeedValue"
                    }
                    SpeedRow {
                        label: Texts.t("public")
                        barWidth: root.controller.publicBarWidth
                        barColor: Theme.secondaryContainer
                        speed: root.controller.publicSpeed
                        speedColor: Theme.secondaryTextColor
                        speedName: "publicSpeedValue"
                    }
                    LatencyRows {
                        objectName: "resultLatency"
                        Layout.fillWidth: true
                        visible: !root.controller.isUrlTest
                        delay: root.controller.delay
                        jitter: root.controller.jitter
                        packetLoss: root.controller.packetLoss
                    }
                    RowLayout {
                        objectName: "connectStatusRow"
                        visible: !root.controller.isUrlTest
                        spacing: 4
                        Text { text: Texts.t("connectStatus"); color: Theme.bodyTextColor; font: Theme.font(14, 400) }
                        SvgIcon { asset: "assets/svg/common_icon_success_hook.svg"; iconSize: 12 }
                        Text { text: Texts.t("successful"); color: root.accent; font: Theme.font(14, 500) }
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: root.finished
                wrapMode: Text.Wrap
                text: Texts.t("speedTestTip2")
                color: Theme.secondaryTextColor
                font: Theme.font(12, 400)
            }
            PrimaryButton {
                objectName: "testAgainButton"
                Layout.fillWidth: true
                visible: root.finished
                text: Texts.t("testAgain")
                onTapped: root.controller.startAccelerationSpeedTest()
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
}
