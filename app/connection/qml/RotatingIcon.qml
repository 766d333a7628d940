import QtQuick
import App.Frame

// The turning icon while disconnecting: one clockwise turn every 2.5 s; it stands still while
// the window is not focused, its clock running on.
Item {
    id: root
    property bool windowFocused: true
    property real turn: 0

    width: 160
    height: 160

    SvgIcon {
        anchors.centerIn: parent
        asset: "assets/svg/home_icon_rotate.svg"
        iconSize: 160
        rotation: root.windowFocused ? root.turn * 360 : 0
    }
    NumberAnimation on turn {
        from: 0
        to: 1
        duration: 2500
        loops: Animation.Infinite
    }
}
