import QtQuick
import App.Frame

// Rows in order, separated by dividers indented 24 at both ends.
Column {
    id: root
    property list<RowItem> rows

    Repeater {
        model: root.rows.length
        delegate: Column {
            id: entry
            required property int index
            width: root.width

            Rectangle {
                visible: entry.index > 0
                x: 24
                width: parent.width - 48
                height: Theme.hairline
                color: Theme.surfaceContainerHighest
            }
            SettingsRow {
                width: parent.width
                item: root.rows[entry.index]
            }
        }
    }
}
