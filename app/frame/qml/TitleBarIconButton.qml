import QtQuick
import App.Frame

// An icon action at the trailing end of the title bar. The icon keeps as much room to the edges
// of its tap area as the back arrow keeps in its own, so the last action stands as far in from
// the bar's trailing edge as the back arrow from the leading one.
Item {
    id: root
    required property string asset
    property real iconSize: 24
    property color tint: Theme.primaryTextColor
    signal tapped()

    // The back arrow's 24 in its 48-wide area: 12 on each side.
    implicitWidth: iconSize + 2 * 12
    implicitHeight: 48

    SvgIcon {
        objectName: "titleBarIcon"
        anchors.centerIn: parent
        asset: root.asset
        iconSize: root.iconSize
        tint: root.tint
    }
    TapHandler { onTapped: root.tapped() }
}
