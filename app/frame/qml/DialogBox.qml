import QtQuick
import App.Frame

// The box of the app's dialogs: the card colour, radius 10, 50 from the window's edges, its
// column centred inside the padding.
Rectangle {
    id: root
    default property alias boxContent: column.data
    property real leftPadding: 16
    property real topPadding: 18
    property real rightPadding: 16
    property real bottomPadding: 16

    implicitWidth: 275
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    color: Theme.cardColor
    radius: 10

    Column {
        id: column
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
    }
}
