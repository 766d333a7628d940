import QtQuick
import App.Frame
import App.Pages.Support

// Four square tiles to a row: one per picked image, then the add tile while there is room.
Grid {
    id: root
    objectName: "attachmentGrid"
    required property AttachmentList list

    columns: 4
    rowSpacing: 5
    columnSpacing: 10

    readonly property real tileSize: Math.max(0, (width - columnSpacing * (columns - 1)) / columns)

    Repeater {
        model: root.list.paths
        delegate: Item {
            id: tile
            required property string modelData
            required property int index
            objectName: "attachmentTile_" + index
            width: root.tileSize
            height: root.tileSize

            Image {
                objectName: "attachmentImage_" + tile.index
                anchors.fill: parent
                source: root.list.sourceOf(tile.index)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                clip: true
                sourceSize.width: 200
            }
            TapHandler { onTapped: root.list.view(tile.index) }
            SvgIcon {
                objectName: "attachmentRemove_" + tile.index
                anchors.top: parent.top
                anchors.right: parent.right
                asset: "assets/svg/ticket_icon_remove.svg"
                iconSize: 14
                TapHandler { onTapped: root.list.remove(tile.index) }
            }
        }
    }

    Rectangle {
        objectName: "attachmentAddTile"
        visible: root.list.paths.length < root.list.limit
        width: root.tileSize
        height: root.tileSize
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.outlineColor.r, Theme.outlineColor.g, Theme.outlineColor.b, 0.6)
        SvgIcon {
            anchors.centerIn: parent
            asset: "assets/svg/ticket_icon_add.svg"
            iconSize: 24
            tint: Theme.iconTintColor
        }
        TapHandler { onTapped: root.list.pick() }
    }
}
