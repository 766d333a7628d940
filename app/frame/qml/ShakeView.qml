import QtQuick
import App.Frame

// Shakes its child sideways on request: three swings of 10 in 450 ms, then rests. A shake while
// one runs lets the running one finish.
Item {
    id: root
    default property alias content: holder.data
    property real distance: 10
    property int shakes: 3
    property int duration: 450
    property real progress: 0

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function shake() {
        if (!clock.running)
            clock.start()
    }

    Item {
        id: holder
        width: root.width
        height: root.height
        x: Math.sin(root.progress * 2 * Math.PI * root.shakes) * root.distance
    }

    NumberAnimation {
        id: clock
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: root.duration
        onFinished: root.progress = 0
    }
}
