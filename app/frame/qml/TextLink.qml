import QtQuick
import App.Frame

// A tappable text without any press or hover colour.
Text {
    textFormat: Text.PlainText
    id: root
    signal tapped()
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
