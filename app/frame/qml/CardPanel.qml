import QtQuick
import App.Frame

// A card in the card colour, clipped to its rounded shape, with an outer margin and an inner
// padding around its one child.
Item {
    id: root
    default property alias content: box.data
    property real margin: 0
    property real padding: 0
    property alias radius: box.radius
    property alias fillColor: box.color

    implicitWidth: (box.children.length > 0 ? box.children[0].implicitWidth : 0) + 2 * (margin + padding)
    implicitHeight: (box.children.length > 0 ? box.children[0].implicitHeight : 0) + 2 * (margin + padding)

    Rectangle {
        id: box
        anchors.fill: parent
        anchors.margins: root.margin
        color: Theme.cardColor
        clip: true
        // The child fills the box inside the padding.
        onChildrenChanged: internal.place()
        onWidthChanged: internal.place()
        onHeightChanged: internal.place()
    }

    QtObject {
        id: internal
        function place() {
            for (let i = 0; i < box.children.length; ++i) {
                const child = box.children[i]
                // A child that fills the card by its own anchors keeps their margins: a width
                // given here as well would make a layout place its items for the full card.
                if (child.anchors.fill !== null)
                    continue
                child.x = root.padding
                child.y = root.padding
                child.width = Qt.binding(() => box.width - 2 * root.padding)
            }
        }
    }
}
