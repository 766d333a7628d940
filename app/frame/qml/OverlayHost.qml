import QtQuick
import App.Frame

// Above every page: the open dialogs (newest on top), the loading overlay and the toast.
Item {
    id: root
    // The page on top of the stack: a toast keeps clear of its controls while no dialog is open.
    property Item page: null

    QtObject {
        id: internal
        // Each toast shows once it has its place, and keeps it while the view under it changes.
        property bool toastPlaced: false
        property real toastY: 0

        // What the toast answers: the newest dialog, else the page.
        function answeredView() {
            const newest = dialogViews.count > 0 ? dialogViews.itemAt(dialogViews.count - 1) : null
            return newest ? newest.dialogView : root.page
        }
        // Runs from the event loop, never inside a binding: a binding would come to depend on
        // the geometry of every item the placement looks at.
        function placeToast() {
            if (!Dialogs.toastVisible)
                return
            toastY = Dialogs.toastPosition === 1 ? 50
                   : Dialogs.toastPosition === 2 ? root.height - toast.height - 50
                   : placement.centredY(root, answeredView(), toast.width, toast.height)
            toastPlaced = true
        }
    }

    Connections {
        target: Dialogs
        function onToastChanged() {
            internal.toastPlaced = false
            if (Dialogs.toastVisible)
                Qt.callLater(internal.placeToast)
        }
    }

    ToastPlacement { id: placement }

    Repeater {
        id: dialogViews
        model: Dialogs.dialogs
        delegate: Item {
            id: entry
            readonly property Item dialogView: view
            required property int dialogId
            required property string kind
            required property url source
            required property var dialogProperties
            required property bool fullWindow
            required property bool atBottom

            width: root.width
            height: root.height

            Rectangle {
                anchors.fill: parent
                color: "#66000000"
                MouseArea {
                    anchors.fill: parent
                    onClicked: Dialogs.scrimTapped(entry.dialogId)
                }
            }
            Loader {
                id: view
                objectName: "dialog_" + entry.kind
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: entry.atBottom ? undefined : parent.verticalCenter
                anchors.bottom: entry.atBottom ? parent.bottom : undefined
                anchors.bottomMargin: 50
                // The dialogs keep 50 from the window's edges; a full-window view covers it.
                width: entry.fullWindow ? parent.width : parent.width - 100
                height: entry.fullWindow ? parent.height : undefined
                scale: 0.9
                opacity: 0
                Component.onCompleted: {
                    const views = {
                        "confirm": "ConfirmDialog.qml",
                        "choice": "ChoiceDialog.qml",
                        "notice": "NoticeDialog.qml"
                    }
                    const url = entry.kind === "custom" ? entry.source : Qt.resolvedUrl(views[entry.kind])
                    const properties = Object.assign({ "dialogId": entry.dialogId }, entry.dialogProperties)
                    setSource(url, properties)
                    appear.start()
                }
                ParallelAnimation {
                    id: appear
                    NumberAnimation { target: view; property: "scale"; to: 1; duration: 150; easing.type: Easing.OutCubic }
                    NumberAnimation { target: view; property: "opacity"; to: 1; duration: 150 }
                }
            }
        }
    }

    Item {
        anchors.fill: parent
        visible: Dialogs.loadingVisible
        Rectangle {
            anchors.fill: parent
            color: "#66000000"
            // Blocks the pages; a tap here closes nothing.
            MouseArea { anchors.fill: parent }
        }
        LoadingOverlayView {
            objectName: "loadingOverlay"
            anchors.centerIn: parent
            message: Dialogs.loadingMessage
        }
    }

    ToastView {
        id: toast
        objectName: "toast"
        visible: Dialogs.toastVisible && internal.toastPlaced
        message: Dialogs.toastMessage
        maximumTextWidth: root.width - 60 - 48
        anchors.horizontalCenter: parent.horizontalCenter
        y: internal.toastY
    }
}
