import QtQuick
import App.Frame

// Filled in the primary colour, white caption, as wide as its parent allows.
PillButton {
    textColor: "#FFFFFFFF"
    fontWeight: 600
    radius: 20
    implicitHeight: 40
    implicitWidth: parent ? parent.width : 0
}
