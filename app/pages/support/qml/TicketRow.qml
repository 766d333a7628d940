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
    // Every status text in the same size: rather than shrinking a long one to fit, all the
    // badges widen together to the longest status text of the language.
    FontMetrics {
        id: badgeMetrics
        font: Theme.textStyle("textStyle12Regular")
    }
    Rectangle {
        id: badge
        objectName: "statusBadge"
        anchors.right: parent.right
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(60, Math.ceil(Math.max(badgeMetrics.advanceWidth(Texts.t("open")),
                                               badgeMetrics.advanceWidth(Texts.t("closed")),
                                               badgeMetrics.advanceWidth(Texts.t("progress"))))
                                + 12)
        height: 20
        radius: 10
        color: root.statusColour
        Text {
            objectName: "statusBadgeText"
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: root.statusText
            textFormat: Text.PlainText
            font: badgeMetrics.font
            color: "white"
        }
    }
    TapHandler { onTapped: root.tapped() }
}
