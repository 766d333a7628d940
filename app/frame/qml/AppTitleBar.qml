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
    // implicit width and shrink the title to nothing.
    Loader {
        objectName: "titleArea"
        anchors.centerIn: parent
        sourceComponent: root.titleView ? root.titleView : titleText
    }

    Component {
        id: titleText
        Text {
            textFormat: Text.PlainText
            width: Math.min(implicitWidth, root.width - 2 * 56)
            text: root.title
            color: Theme.primaryTextColor
            font: Theme.font(17, 600)
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Row {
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
