import QtQuick
import App.Frame

// The card behind one row of a list drawn as one card: the first row takes the card's top
// corners, the last its bottom ones, so that rows a view makes one by one still read as one card.
Item {
    id: root
    property bool first: false
    property bool last: false
    property real radius: 10
    property color color: Theme.cardColor

    clip: true

    Rectangle {
        width: root.width
        y: root.first ? 0 : -root.radius
        height: root.height + (root.first ? 0 : root.radius) + (root.last ? 0 : root.radius)
        radius: root.radius
        color: root.color
    }
}
