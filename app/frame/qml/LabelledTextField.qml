import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A label above a one-line field, with an optional eye toggle for a password.
Column {
    id: root
    property string label
    property string hint
    property bool obscure: false
    property bool showEyeToggle: false
    property bool requiredMark: false
    property bool autofocus: false
    property alias text: field.text
    readonly property alias field: field

    // Every change of the text, with the new text.
    signal textEdited(string text)
    // The owner flips `obscure`.
    signal eyeTapped()

    spacing: 0

    // As wide as the field, so a mirrored row starts the label at the field's right end.
    Row {
        width: root.width
        Text {
            textFormat: Text.PlainText
            visible: root.requiredMark
            text: "*"
            font: Theme.textStyle("textStyle12Regular")
            color: "#FFF44336"
        }
        Text {
            textFormat: Text.PlainText
            text: root.label
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.secondaryTextColor
        }
    }

    Item {
        width: root.width
        height: 40 + 8
        Row {
            y: 8
            width: parent.width
            height: 40
            TextField {
                id: field
                width: parent.width - (eye.visible ? eye.width + 10 : 0)
                height: 40
                focus: root.autofocus
                echoMode: root.obscure ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                leftPadding: 12
                rightPadding: 12
                topPadding: 0
                bottomPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.primaryTextColor
                placeholderText: root.hint
                placeholderTextColor: Theme.tertiaryTextColor
                selectByMouse: true
                background: Rectangle {
                    radius: 10
                    color: "transparent"
                    border.width: field.activeFocus ? 1 : Theme.hairline
                    border.color: field.activeFocus ? Theme.primaryColor : Theme.outlineColor
                }
                onTextChanged: root.textEdited(text)
            }
            Item { width: eye.visible ? 10 : 0; height: 1 }
            SvgIcon {
                id: eye
                visible: root.showEyeToggle
                anchors.verticalCenter: parent.verticalCenter
                asset: root.obscure ? "assets/svg/common_icon_eye_off_line.svg"
                                    : "assets/svg/common_icon_eye_line.svg"
                iconSize: 24
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.eyeTapped()
                }
            }
        }
    }
}
