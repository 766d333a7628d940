import QtQuick
import App.Frame

// A card of settings rows (no padding, never scrolls).
CardPanel {
    id: root
    property list<RowItem> rows
    radius: 10

    RowList {
        rows: root.rows
    }
}
