import QtQuick
import App.Frame

// One expanding ring: 225 to 300 across and fully opaque to clear over one run of 2.5 s.
Rectangle {
    id: root
    property real progress: 0
    readonly property real diameter: 225 + (300 - 225) * progress

    anchors.centerIn: parent
    width: diameter
    height: diameter
    radius: diameter / 2
    color: "transparent"
    border.width: 0.8
    border.color: Theme.withAlpha(Theme.primaryColor, 0.48)
    opacity: 1 - progress
}
