import QtQuick
import App.Frame

// The frame of a page: title bar, body, bottom bar and the page background behind them. A page
// fills the window, so the frame's edges are the window's edges.
Rectangle {
    id: root
    default property alias body: bodyArea.data
    property Component titleBar: null
    property Component bottomBar: null
    // Placed under the body, filling the page.
    property Component backgroundLayer: null
    property color backgroundColor: Theme.pageBackgroundColor
    // Keeps the body inside the window's safe area on all four sides, with no extra minimum.
    property bool safeArea: false
    // Whether the body shrinks above a bottom inset such as an on-screen keyboard.
    property bool resizeForInsets: false

    color: backgroundColor
    clip: true

    // The page's answer to Escape and the mouse's back button: the title bar's back handler, so
    // that a page that asks before it is left asks for these too. False when the bar has none and
    // the default back applies.
    function backAction() {
        const bar = titleBarLoader.item
        if (bar && typeof bar.backHandler === "function") {
            bar.backHandler()
            return true
        }
        return false
    }

    QtObject {
        id: internal
        readonly property real topBarHeight: titleBarLoader.active ? titleBarLoader.height : 0
        readonly property real bottomBarHeight: bottomBarLoader.active ? bottomBarLoader.height : 0
        // What the bars already keep clear of the safe area's edges is not inset again.
        readonly property real left: root.safeArea ? WindowInsets.safeLeft : 0
        readonly property real right: root.safeArea ? WindowInsets.safeRight : 0
        readonly property real top: root.safeArea ? Math.max(0, WindowInsets.safeTop - topBarHeight) : 0
        readonly property real bottom: {
            const safe = root.safeArea ? WindowInsets.safeBottom : 0
            const keyboard = root.resizeForInsets ? WindowInsets.bottomInset : 0
            return Math.max(0, Math.max(safe, keyboard) - bottomBarHeight)
        }
    }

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
        objectName: "pageBody"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBarLoader.active ? titleBarLoader.bottom : parent.top
        anchors.bottom: bottomBarLoader.active ? bottomBarLoader.top : parent.bottom
        anchors.leftMargin: internal.left
        anchors.rightMargin: internal.right
        anchors.topMargin: internal.top
        anchors.bottomMargin: internal.bottom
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
