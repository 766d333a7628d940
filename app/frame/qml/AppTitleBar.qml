import QtQuick
import App.Frame

// The bar on top of a page, 56 high: back arrow, centred title, trailing actions, a hairline.
Rectangle {
    id: root
    property var backHandler: null
    property list<Item> actions
    property real bottomLineWidth: Theme.hairline
    property color bottomLineColor: Theme.separatorColor
    property color backgroundColor: Theme.pageBackgroundColor
    property string title
    property bool showBack: true
    // Replaces the title text.
    property Component titleView: null

    implicitHeight: 56
    implicitWidth: 375
    color: backgroundColor

    Loader {
        id: leading
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        active: root.showBack
        sourceComponent: BackButtonView { backHandler: root.backHandler }
    }

    // Sized by its view: a width given to the Loader would be handed back to it as the view's
    // implicit width and shrink the title to nothing. The title stands in the bar's centre when it
    // clears the back arrow and the actions there, else as near the centre as it can, and never
    // wider than the room between them.
    Loader {
        id: titleArea
        objectName: "titleArea"
        readonly property real startEdge: Math.max(56, internal.leftWidth + 8)
        readonly property real endEdge: root.width - Math.max(56, internal.rightWidth + 8)
        readonly property real maximumWidth: Math.max(0, endEdge - startEdge)
        anchors.verticalCenter: parent.verticalCenter
        x: Math.max(startEdge, Math.min((root.width - width) / 2, endEdge - width))
        sourceComponent: root.titleView ? root.titleView : titleText
    }

    QtObject {
        id: internal
        readonly property real backWidth: leading.active && leading.item ? leading.item.width : 0
        // The back arrow sits at the left end unless the bar is mirrored.
        readonly property real leftWidth: root.LayoutMirroring.enabled ? trailing.width : backWidth
        readonly property real rightWidth: root.LayoutMirroring.enabled ? backWidth : trailing.width
    }

    Component {
        id: titleText
        Text {
            textFormat: Text.PlainText
            width: Math.min(implicitWidth, titleArea.maximumWidth)
            text: root.title
            color: Theme.primaryTextColor
            font: Theme.font(17, 600)
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        children: root.actions
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: root.bottomLineWidth
        color: root.bottomLineColor
        visible: root.bottomLineWidth > 0
    }
}
