import QtQuick
import QtQuick.Layouts
import App.Frame

// "PING ms" and the delay, jitter and packet loss rows. The rows are fixed items whose texts
// follow the values: a repeater over a list of the values would rebuild its rows inside the
// surrounding layout at each new result.
ColumnLayout {
    id: root
    property string delay
    property string jitter
    property string packetLoss
    spacing: 10

    component LatencyRow: RowLayout {
        id: row
        required property string icon
        required property string label
        required property string value
        property string valueName
        Layout.fillWidth: true
        spacing: 8
        SvgIcon { asset: row.icon; iconSize: 16 }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: Texts.t(row.label)
            color: Theme.bodyTextColor
            font: Theme.font(14, 400)
            elide: Text.ElideRight
        }
        Text {
            textFormat: Text.PlainText
            objectName: row.valueName
            text: row.value
            color: Theme.primaryTextColor
            font: Theme.font(14, 500)
        }
    }

    Row {
        Text { text: "PING"; color: "#FF00CC9A"; font: Theme.font(16, 600) }
        Text { text: " ms"; color: Theme.secondaryTextColor; font: Theme.font(14, 400) }
    }
    LatencyRow {
        icon: "assets/svg/speed_test_icon_delay.svg"
        label: "delay"
        value: root.delay
        valueName: "delayValue"
    }
    LatencyRow {
        icon: "assets/svg/speed_test_icon_jiter.svg"
        label: "jitter"
        value: root.jitter
        valueName: "jitterValue"
    }
    LatencyRow {
        icon: "assets/svg/speed_test_icon_packet.svg"
        label: "packetLoss"
        value: root.packetLoss
        valueName: "packetLossValue"
    }
}
