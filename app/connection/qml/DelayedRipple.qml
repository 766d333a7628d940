import QtQuick
import App.Connection

// One ring whose clock starts `delay` ms after the first show and then repeats every 2.5 s.
Item {
    id: root
    property int delay: 0
    readonly property bool running: clock.running
    anchors.fill: parent

    RippleRing {
        id: ring
        visible: clock.running
    }
    NumberAnimation {
        id: clock
        target: ring
        property: "progress"
        from: 0
        to: 1
        duration: 2500
        loops: Animation.Infinite
    }
    Timer {
        interval: Math.max(root.delay, 0)
        running: true
        onTriggered: clock.start()
    }
}
