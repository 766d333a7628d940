import QtQuick
import App.Frame

// A tappable card: the press colour shows while it is held.
CardPanel {
    id: root
    property color pressColor: Theme.withAlpha(Theme.primaryTextColor, 0.06)
    property color normalColor: Theme.cardColor
    signal tapped()

    fillColor: area.pressed ? pressColor : normalColor

    MouseArea {
        id: area
        parent: root
        anchors.fill: parent
        anchors.margins: root.margin
        onClicked: root.tapped()
    }
}
