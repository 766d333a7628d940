import QtQuick
import App.Frame
import App.Pages.SpeedTest

// The dial while a test runs: a linear tween from the previous speed to the current one,
// started again whenever the current speed changes, with the phase icon and "Mbps" under it.
Item {
    id: root
    property real previousMbps: 0
    property real currentMbps: 0
    property int duration: 1000
    property bool upload: false

    implicitWidth: 200
    implicitHeight: 50 + 200 + 42

    SpeedGauge {
        id: gauge
        objectName: "speedGauge"
        x: (root.width - 200) / 2
        y: 50
        width: 200
        height: 200
        upload: root.upload
        trackColor: Theme.surfaceContainerHighest
        valueColor: Theme.bodyTextColor
        labelColor: Theme.secondaryTextColor
    }

    NumberAnimation {
        id: tween
        target: gauge
        property: "value"
        easing.type: Easing.Linear
    }

    function restart() {
        tween.stop()
        tween.from = root.previousMbps
        tween.to = root.currentMbps
        tween.duration = Math.max(0, root.duration)
        tween.start()
    }
    onCurrentMbpsChanged: restart()
    Component.onCompleted: restart()

    Row {
        anchors.horizontalCenter: gauge.horizontalCenter
        anchors.top: gauge.bottom
        spacing: 4
        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            asset: root.upload ? "assets/svg/speed_test_icon_upload.svg"
                               : "assets/svg/speed_test_icon_download.svg"
            iconSize: 16
        }
        Text {
            textFormat: Text.PlainText
            text: "Mbps"
            color: Theme.secondaryTextColor
            font: Theme.font(14, 400)
        }
    }
}
