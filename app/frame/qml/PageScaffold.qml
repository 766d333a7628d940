import QtQuick
import App.Frame

// The frame of a page: title bar, body, bottom bar and the page background behind them.
Rectangle {
    id: root
    default property alias body: bodyArea.data
    property Component titleBar: null
    property Component bottomBar: null
    // Placed under the body, filling the page.
    property Component backgroundLayer: null
    property color backgroundColor: Theme.pageBackgroundColor

    color: backgroundColor
    clip: true

    Loader {
        anchors.fill: parent
        active: root.backgroundLayer !== null
        sourceComponent: root.backgroundLayer
    }

    Loader {
        id: titleBarLoader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        active: root.titleBar !== null
        sourceComponent: root.titleBar
    }

    Item {
        id: bodyArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBarLoader.active ? titleBarLoader.bottom : parent.top
        anchors.bottom: bottomBarLoader.active ? bottomBarLoader.top : parent.bottom
    }

    Loader {
        id: bottomBarLoader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: root.bottomBar !== null
        sourceComponent: root.bottomBar
    }
}
