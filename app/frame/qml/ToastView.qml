import QtQuick
import App.Frame

// A short message in a rounded box.
Rectangle {
    id: root
    required property string message

    implicitWidth: Math.min(label.implicitWidth, maximumTextWidth) + 48
    implicitHeight: label.implicitHeight + 20
    property real maximumTextWidth: 300
    radius: 20
    color: Theme.toastBackgroundColor

    Text {
        textFormat: Text.PlainText
        id: label
        x: 24
        y: 10
        width: root.width - 48
        text: root.message
        font: Theme.textStyle("textStyle14Medium")
        color: Theme.surface
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
