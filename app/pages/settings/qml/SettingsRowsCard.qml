import QtQuick
import App.Frame

// A card of rows given as data: [{name, title, trailing, target}]; the texts are translation
// keys. A tap hands the row's target to `tapped`.
CardPanel {
    id: root
    property var rows: []
    signal tapped(string target)
    radius: 10

    Column {
        Repeater {
            model: root.rows
            delegate: Column {
                id: entry
                required property var modelData
                required property int index
                width: parent ? parent.width : 0

                Rectangle {
                    visible: entry.index > 0
                    x: 24
                    width: parent.width - 48
                    height: 0.5
                    color: Theme.surfaceContainerHighest
                }
                SettingsRow {
                    objectName: entry.modelData.name
                    width: parent.width
                    item: RowItem {
                        title: Texts.t(entry.modelData.title)
                        trailingText: entry.modelData.trailing ? Texts.t(entry.modelData.trailing) : ""
                        tapAction: () => root.tapped(entry.modelData.target)
                    }
                }
            }
        }
    }
}
