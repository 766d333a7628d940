import QtQuick
import App.Frame

// One ticket: the unread dot, the text with its age, the status badge.
Item {
    id: root
    required property string content
    required property string age
    required property string statusText
    required property color statusColour
    required property bool unread
    signal tapped()

    implicitHeight: Math.max(48, textColumn.implicitHeight + 24)

    // Anchored, so that a mirrored row takes it to the right end with the text beside it.
    Item {
        id: dotSlot
        anchors.left: parent.left
        width: 32
        height: parent.height
        Rectangle {
            objectName: "unreadDot"
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            color: "#FFF44336"
            visible: root.unread
        }
    }
    Column {
        id: textColumn
        anchors.left: dotSlot.right
        anchors.right: badge.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        Text {
            objectName: "ticketContent"
            horizontalAlignment: Text.AlignLeft
            width: parent.width
            text: root.content
            textFormat: Text.PlainText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
        }
        Text {
            horizontalAlignment: Text.AlignLeft
            width: parent.width
            text: root.age
            textFormat: Text.PlainText
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.secondaryTextColor
        }
    }
    Rectangle {
        id: badge
        anchors.right: parent.right
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
        width: 60
        height: 20
        radius: 10
        color: root.statusColour
        Text {
            anchors.centerIn: parent
            width: parent.width - 6
            horizontalAlignment: Text.AlignHCenter
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            text: root.statusText
            textFormat: Text.PlainText
            font: Theme.textStyle("textStyle12Regular")
            color: "white"
        }
    }
    TapHandler { onTapped: root.tapped() }
}
