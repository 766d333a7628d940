import QtQuick
import QtQuick.Layouts
import App.Frame

// "PING ms" and the delay, jitter and packet loss rows.
ColumnLayout {
    id: root
    property string delay
    property string jitter
    property string packetLoss
    spacing: 10

    Row {
        Text { text: "PING"; color: "#FF00CC9A"; font: Theme.font(16, 600) }
        Text { text: " ms"; color: Theme.secondaryTextColor; font: Theme.font(14, 400) }
    }
    Repeater {
        model: [
            { icon: "assets/svg/speed_test_icon_delay.svg", label: "delay", value: root.delay, name: "delayValue" },
            { icon: "assets/svg/speed_test_icon_jiter.svg", label: "jitter", value: root.jitter, name: "jitterValue" },
            { icon: "assets/svg/speed_test_icon_packet.svg", label: "packetLoss", value: root.packetLoss, name: "packetLossValue" }
        ]
        delegate: RowLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 8
            SvgIcon { asset: modelData.icon; iconSize: 16 }
            Text {
                Layout.fillWidth: true
                text: Texts.t(modelData.label)
                color: Theme.bodyTextColor
                font: Theme.font(14, 400)
                elide: Text.ElideRight
            }
            Text {
                objectName: modelData.name
                text: modelData.value
                color: Theme.primaryTextColor
                font: Theme.font(14, 500)
            }
        }
    }
}
