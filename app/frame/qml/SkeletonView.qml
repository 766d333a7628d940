import QtQuick
import App.Frame

// While `loading`, its content is hidden and each text and picture of the content's layout is
// drawn as a grey, softly pulsing shape in its place; otherwise the content shows as it is.
Item {
    id: root
    default property alias content: holder.data
    property bool loading: false
    property color shapeColor: Theme.surfaceContainerHighest

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.loading ? 0 : 1
        onChildrenRectChanged: internal.schedule()
    }

    Item {
        id: shapes
        objectName: "skeletonShapes"
        anchors.fill: parent
        visible: root.loading

        Repeater {
            model: internal.shapes
            delegate: Rectangle {
                required property var modelData
                x: modelData.x
                y: modelData.y
                width: modelData.width
                height: modelData.height
                radius: Math.min(height / 2, 6)
                color: root.shapeColor
            }
        }

        SequentialAnimation on opacity {
            running: root.loading && root.visible
            loops: Animation.Infinite
            NumberAnimation { from: 1; to: 0.45; duration: 700; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 0.45; to: 1; duration: 700; easing.type: Easing.InOutQuad }
        }
    }

    onLoadingChanged: internal.schedule()
    onWidthChanged: internal.schedule()

    QtObject {
        id: internal
        property var shapes: []

        function schedule() {
            if (root.loading)
                measure.restart()
        }

        // The leaves worth a shape: texts (as wide as their text) and pictures.
        function collect(item, found) {
            if (!item.visible && item !== holder)
                return
            const isText = item.text !== undefined && item.font !== undefined
                           && item.contentWidth !== undefined
            const isPicture = item.sourceSize !== undefined && item.status !== undefined
            if ((isText && item.text.length > 0) || isPicture) {
                const width = isText ? Math.min(item.contentWidth, item.width || item.contentWidth)
                                     : item.width
                const height = isText ? Math.max(8, item.contentHeight * 0.7) : item.height
                const at = item.mapToItem(shapes, 0, isText ? (item.height - height) / 2 : 0)
                if (width > 0 && height > 0)
                    found.push({ "x": at.x, "y": at.y, "width": width, "height": height })
                return
            }
            for (let i = 0; i < item.children.length; ++i)
                collect(item.children[i], found)
        }
    }

    // Measured once the content has been laid out.
    Timer {
        id: measure
        interval: 0
        onTriggered: {
            const found = []
            internal.collect(holder, found)
            internal.shapes = found
        }
    }
}
