import QtQuick
import App.Frame

// Three dots; the lit one moves every 150 ms.
Row {
    id: root
    property int litIndex: 0
    property color litColor: "#FF00B9E3"
    property color unlitColor: "#6100B9E3"

    Repeater {
        model: 3
        delegate: Item {
            required property int index
            width: index === 1 ? 12 : 8
            height: 8
            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 8
                color: index === root.litIndex ? root.litColor : root.unlitColor
            }
        }
    }
    Timer {
        interval: 150
        repeat: true
        running: true
        onTriggered: root.litIndex = (root.litIndex + 1) % 3
    }
}
