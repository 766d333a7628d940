import QtQuick
import QtQuick.Layouts
import App.Frame

// A choice row: the title and, when chosen, a check mark in the primary colour.
Item {
    id: root
    property string title
    property bool checked: false
    signal chosen()

    implicitWidth: 320
    implicitHeight: 52

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 10
        Text {
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: root.title
            font: Theme.textStyle("textStyle15Medium")
            color: Theme.primaryTextColor
            elide: Text.ElideRight
        }
        SvgIcon {
            objectName: "checkMark"
            visible: root.checked
            asset: "assets/svg/common_icon_check.svg"
            tint: Theme.primaryColor
            iconSize: 20
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.chosen()
    }
}
