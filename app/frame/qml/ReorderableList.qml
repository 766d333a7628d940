import QtQuick
import QtQml.Models
import App.Frame

// A list whose rows the user drags to a new place by holding them. The view moves the rows while
// dragging and reports the move when the row is let go; the owner then rebuilds the model.
// `rowDelegate` is given `modelData` and `index` (the position before the drag).
ListView {
    id: root
    required property var rows
    property Component rowDelegate: null
    // A held row is lifted into this item, above everything it shows (a header over the list),
    // and stays inside it.
    property Item dragLayer: root
    // The row that was at `from` was let go at `to` (both positions of the list shown before).
    signal moved(int from, int to)
    signal tapped(int index)

    interactive: !internal.dragging && contentHeight > height
    clip: true

    QtObject {
        id: internal
        property bool dragging: false
        readonly property real unbounded: 1e9
    }

    model: DelegateModel {
        id: visualModel
        model: root.rows
        delegate: DropArea {
            id: slot
            required property var modelData
            required property int index
            readonly property int visualIndex: DelegateModel.itemsIndex

            width: root.width
            height: row.implicitHeight

            onEntered: drag => {
                const from = drag.source.slotIndex
                if (from !== slot.visualIndex)
                    visualModel.items.move(from, slot.visualIndex)
            }

            Item {
                id: row
                objectName: "reorderableRow"
                property int slotIndex: slot.visualIndex
                property int originalIndex: slot.index
                width: slot.width
                implicitHeight: rowLoader.implicitHeight
                height: implicitHeight
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter

                Drag.active: handle.drag.active
                Drag.source: row
                Drag.hotSpot.x: width / 2
                Drag.hotSpot.y: height / 2

                states: State {
                    when: handle.drag.active
                    ParentChange { target: row; parent: root.dragLayer }
                    AnchorChanges {
                        target: row
                        anchors.horizontalCenter: undefined
                        anchors.verticalCenter: undefined
                    }
                    PropertyChanges { target: row; z: 10; opacity: 0.85 }
                }

                Loader {
                    id: rowLoader
                    width: parent.width
                    sourceComponent: root.rowDelegate
                    property var modelData: slot.modelData
                    property int index: slot.index
                }

                MouseArea {
                    id: handle
                    anchors.fill: parent
                    pressAndHoldInterval: 300
                    drag.axis: Drag.YAxis
                    drag.target: internal.dragging ? row : undefined
                    // Bounded only once lifted, in the layer's coordinates: bounds in the slot's
                    // would keep the drag from starting.
                    drag.minimumY: drag.active ? 0 : -internal.unbounded
                    drag.maximumY: drag.active ? Math.max(0, root.dragLayer.height - row.height)
                                               : internal.unbounded
                    onPressAndHold: internal.dragging = true
                    onClicked: root.tapped(slot.index)
                    onReleased: {
                        if (!internal.dragging)
                            return
                        internal.dragging = false
                        const from = row.originalIndex
                        const to = slot.visualIndex
                        if (from !== to)
                            root.moved(from, to)
                    }
                }
            }
        }
    }
}
