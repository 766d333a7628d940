import QtQuick
import App.Connection

// A new ring every 1.25 s while disconnecting. Each ring makes one run and is dropped, so at
// most two or three live at any time however long the face shows.
Item {
    id: root
    objectName: "rippleGenerator"
    property int interval: 1250
    property int ringDuration: 2500
    readonly property int liveRings: rings.children.length

    anchors.fill: parent

    function addRipple() {
        const ring = ringComponent.createObject(rings)
        ring.run.start()
    }
    function stopAllRipples() {
        for (let i = rings.children.length - 1; i >= 0; --i)
            rings.children[i].destroy()
    }
    function restartRipples() {
        timer.stop()
        stopAllRipples()
        addRipple()
        timer.start()
    }

    Item {
        id: rings
        anchors.fill: parent
    }
    Component {
        id: ringComponent
        RippleRing {
            id: ring
            property alias run: run
            NumberAnimation {
                id: run
                target: ring
                property: "progress"
                from: 0
                to: 1
                duration: root.ringDuration
                onFinished: ring.destroy()
            }
        }
    }
    Timer {
        id: timer
        interval: root.interval
        repeat: true
        onTriggered: root.addRipple()
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationSuspended || Qt.application.state === Qt.ApplicationHidden)
                root.stopAllRipples()
            else if (Qt.application.state === Qt.ApplicationActive)
                root.restartRipples()
        }
    }
    Component.onCompleted: restartRipples()
    Component.onDestruction: timer.stop()
}
