import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A boxed text area that grows with its text from `minimumHeight`.
Rectangle {
    id: root
    property alias text: area.text
    property string hint
    property real minimumHeight: 120
    readonly property alias area: area
    // Every change of the text, with the new text.
    signal textEdited(string value)

    implicitHeight: Math.max(minimumHeight, area.implicitHeight)
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: Theme.outlineMutedColor

    TextArea {
        id: area
        anchors.fill: parent
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        padding: 12
        font: Theme.textStyle("textStyle14Regular")
        color: Theme.primaryTextColor
        placeholderText: root.hint
        placeholderTextColor: Theme.tertiaryTextColor
        background: null
        onTextChanged: root.textEdited(text)
    }
}
