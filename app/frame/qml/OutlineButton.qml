import QtQuick
import App.Frame

// Outlined in the primary colour, always full width.
PillButton {
    fillColor: Theme.onPrimaryColor
    borderColor: Theme.primaryColor
    textColor: Theme.primaryColor
    fontWeight: 600
    radius: 20
    implicitHeight: 40
    implicitWidth: parent ? parent.width : 0
}
