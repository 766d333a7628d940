import QtQuick
import App.Frame
import App.Connection

// The pulsing ring while connecting: a 1 s clock that runs forwards and back, eased in.
Item {
    id: root
    objectName: "breathingScale"
    // Seconds since the first show, over one forwards-and-back cycle.
    property real elapsed: 0
    readonly property real ringScale: HomeViews.breathingScaleAt(elapsed)

    width: 225
    height: 225

    SvgIcon {
        anchors.centerIn: parent
        asset: Theme.dark ? "assets/svg/home_bg_connecting_dark.svg" : "assets/svg/home_bg_connecting.svg"
        iconSize: 225
        scale: root.ringScale
    }

    NumberAnimation on elapsed {
        from: 0
        to: 2
        duration: 2000
        loops: Animation.Infinite
    }
}
