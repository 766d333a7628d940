import QtQuick
import App.Frame

// The frame of a dialog with a close icon 8 from the top and right. The dialog supplies its
// content, its close action (run with the frame as the view context) and a lifecycle hook that the
// frame runs once in its life, at the moment the dialog chose.
Item {
    id: root
    default property alias content: holder.data
    // function(context)
    property var closeAction: null
    // function(); run once, at `hookMoment`.
    property var lifecycleHook: null
    property int hookMoment: DialogLifecycle.WhenShown

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    clip: true

    QtObject {
        id: internal
        property bool hookRan: false
        property bool completed: false
        readonly property bool shown: completed && root.visible && root.Window.window !== null
                                      && root.Window.window.visible

        function runHook() {
            if (hookRan)
                return
            hookRan = true
            if (typeof root.lifecycleHook === "function")
                root.lifecycleHook()
        }

        onShownChanged: {
            if (shown && root.hookMoment === DialogLifecycle.WhenShown)
                runHook()
        }
    }

    Component.onCompleted: internal.completed = true
    Component.onDestruction: {
        if (root.hookMoment === DialogLifecycle.WhenGone)
            internal.runHook()
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    SvgIcon {
        objectName: "closeIcon"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.rightMargin: 8
        asset: "assets/svg/frp_dialog_close.svg"
        tint: Theme.iconTintColor
        iconSize: 24
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (typeof root.closeAction === "function")
                    root.closeAction(root)
            }
        }
    }
}
