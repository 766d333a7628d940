import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A compact switch in the primary colour, in a box 30 high. It shows `value` and reports a move
// with `toggledTo`; the owner decides the new value.
Item {
    id: root
    required property bool value
    signal toggledTo(bool value)

    implicitWidth: 30 * control.implicitWidth / control.implicitHeight
    implicitHeight: 30

    Switch {
        id: control
        anchors.centerIn: parent
        scale: root.height / implicitHeight
        checked: root.value
        padding: 0
        // The style counts the indicator only through the caption's padding; this switch has
        // no caption.
        implicitWidth: indicator.implicitWidth
        implicitHeight: indicator.implicitHeight
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => root.value)
            root.toggledTo(wanted)
        }
        indicator: Rectangle {
            x: 0
            y: 0
            implicitWidth: 50
            implicitHeight: 30
            radius: 15
            color: control.checked ? Theme.primaryColor : Theme.surfaceContainerHighest
            Rectangle {
                // On at the end of the line: the right end, the left one when mirrored.
                x: control.checked !== control.mirrored ? parent.width - width - 2 : 2
                y: 2
                width: 26
                height: 26
                radius: 13
                color: "#FFFFFF"
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        contentItem: Item {}
    }
}
