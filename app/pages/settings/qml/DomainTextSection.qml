import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A titled list of hosts and domains: the title, how to write it, and a text area of 3 to 5
// lines that starts with `initialText` and reports every edit.
Column {
    id: root
    property string title
    property string description
    property string hint
    property string initialText
    signal edited(string text)

    spacing: 6

    Text {
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignLeft
        width: parent.width
        text: root.title
        font: Theme.textStyle("textStyle15Semibold")
        color: Theme.primaryTextColor
        wrapMode: Text.Wrap
    }
    Text {
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignLeft
        width: parent.width
        text: root.description
        font: Theme.textStyle("textStyle13Regular")
        color: Theme.secondaryTextColor
        wrapMode: Text.Wrap
    }
    TextArea {
        id: area
        objectName: root.objectName + "Area"
        readonly property real lineHeight: fontMetrics.lineSpacing
        width: parent.width
        height: Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight) + topPadding + bottomPadding
        wrapMode: TextEdit.Wrap
        font: Theme.textStyle("textStyle14Regular")
        color: Theme.primaryTextColor
        placeholderText: root.hint
        placeholderTextColor: Theme.tertiaryTextColor
        selectByMouse: true
        padding: 10
        background: Rectangle {
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: area.activeFocus ? Theme.primaryColor : Theme.outlineColor
        }
        property bool loaded: false
        // Set once: a binding would move the cursor on every edit; the start is no edit.
        Component.onCompleted: {
            text = root.initialText
            loaded = true
        }
        onTextChanged: if (loaded) root.edited(text)
        FontMetrics {
            id: fontMetrics
            font: area.font
        }
    }
}
