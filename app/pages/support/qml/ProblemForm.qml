import QtQuick
import App.Frame
import App.Pages.Support

// The attachment grid above the text of a ticket or an answer, on a rounded card.
Rectangle {
    id: root
    required property AttachmentList list
    property string hint
    property string fieldName
    property string text
    signal edited(string value)

    height: column.height + 32
    radius: 10
    color: Theme.cardColor

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 30

        AttachmentGrid {
            width: parent.width
            list: root.list
        }
        MultiLineField {
            id: field
            objectName: root.fieldName
            width: parent.width
            minimumHeight: 120
            hint: root.hint
            text: root.text
            onTextEdited: (value) => { if (value !== root.text) root.edited(value) }
        }
    }
}
