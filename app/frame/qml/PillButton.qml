import QtQuick
import App.Frame

// The one button shape: flat, a 1-wide border, the caption centred. Disabled it shows its fill
// at half opacity and ignores taps.
Rectangle {
    id: root
    required property string text
    property color textColor: Theme.onPrimaryColor
    property color fillColor: Theme.primaryColor
    property color borderColor: "transparent"
    property int fontSize: 14
    property int fontWeight: 600
    property real minimumWidth: 0

    signal tapped()

    implicitHeight: 40
    implicitWidth: Math.max(minimumWidth, caption.implicitWidth)
    color: enabled ? fillColor : Qt.rgba(fillColor.r, fillColor.g, fillColor.b, fillColor.a * 0.5)
    border.width: 1
    border.color: borderColor
    activeFocusOnTab: false

    Text {
        textFormat: Text.PlainText
        id: caption
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width)
        text: root.text
        color: root.textColor
        font: Theme.font(root.fontSize, root.fontWeight)
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            // An open text field commits and closes its input before the handler runs.
            root.forceActiveFocus()
            root.tapped()
        }
    }
}
