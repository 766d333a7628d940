import QtQuick
import QtQuick.Layouts
import App.Frame

// A choice row: its text and a trailing mark. With `circled` the mark is a check in a filled
// circle in the primary colour, and an empty grey circle when not chosen; otherwise a plain check
// mark that is absent when not chosen.
Item {
    id: root
    property string text
    property bool checked: false
    property bool circled: false
    property real markSize: 20
    property real rowHeight: 50
    property font font: Theme.textStyle("textStyle15Medium")
    signal tapped()

    implicitHeight: rowHeight
    implicitWidth: 375

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 10

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: root.text
            // Right-to-left names line up with the others.
            horizontalAlignment: Text.AlignLeft
            font: root.font
            color: Theme.primaryTextColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            objectName: "checkMark"
            implicitWidth: root.markSize
            implicitHeight: root.markSize
            // Exactly one of the marks shows.
            Rectangle {
                anchors.fill: parent
                visible: root.circled
                radius: width / 2
                color: root.checked ? Theme.primaryColor : "transparent"
                border.width: root.checked ? 0 : 1.5
                border.color: Theme.secondaryTextColor
            }
            SvgIcon {
                anchors.centerIn: parent
                visible: root.checked
                asset: "assets/svg/common_icon_check.svg"
                iconSize: root.circled ? root.markSize * 0.7 : root.markSize
                tint: root.circled ? "#FFFFFF" : Theme.primaryColor
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }
}
