import QtQuick
import QtQuick.Layouts
import App.Frame

// The frame the three mode cards share: a rounded card with one row.
Item {
    id: root
    property bool showArrow: true
    property color borderColor: "transparent"
    property string title
    property string subtitle
    property string trailing
    default property alias leading: leadingSlot.data
    signal tapped()

    implicitHeight: 64
    implicitWidth: 343

    CardButton {
        anchors.fill: parent
        radius: 12
        onTapped: root.tapped()

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 10
            Item {
                id: leadingSlot
                implicitWidth: 40
                implicitHeight: 40
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    text: root.title
                    font: Theme.textStyle("textStyle12Medium")
                    color: Theme.secondaryTextColor
                }
                RowLayout {
                    Layout.fillWidth: true
                    // Starts where the title starts, whatever the script of the city's name.
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: root.subtitle
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.textStyle("textStyle17Semibold")
                        color: Theme.primaryTextColor
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: root.trailing.length > 0
                        text: root.trailing
                        horizontalAlignment: Text.AlignRight
                        font: Theme.textStyle("textStyle12Regular")
                        color: Theme.bodyTextColor
                    }
                }
            }
            SvgIcon {
                visible: root.showArrow
                asset: "assets/svg/home_ic_routing_right.svg"
                iconSize: 30
            }
        }
    }
    // The outline of the marked card.
    Rectangle {
        objectName: "modeCardOutline"
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1.5
        border.color: root.borderColor
        visible: root.borderColor.a > 0
    }
}
