import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A drop-down of texts in the theme's colours: the closed box outlined like the text fields, the
// list a popup menu on the theme's surface, the chosen item in the primary colour.
ComboBox {
    id: root

    implicitHeight: 40
    font: Theme.textStyle("textStyle14Regular")

    QtObject {
        id: internal
        readonly property bool open: root.popup.visible
        readonly property bool marked: open || root.visualFocus
    }

    background: Rectangle {
        objectName: "dropDownBox"
        radius: 10
        color: "transparent"
        border.width: internal.marked ? 1 : Theme.hairline
        border.color: internal.marked ? Theme.primaryColor : Theme.outlineColor
    }

    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: 12
        rightPadding: root.indicator.width + 16
        text: root.displayText
        font: root.font
        color: Theme.primaryTextColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: SvgIcon {
        x: root.width - width - 12
        y: (root.height - height) / 2
        asset: "assets/svg/common_arrow_right.svg"
        iconSize: 16
        tint: Theme.secondaryTextColor
        rotation: internal.open ? -90 : 90
    }

    delegate: ItemDelegate {
        id: item
        required property int index
        required property string modelData
        width: ListView.view ? ListView.view.width : 0
        height: 40
        leftPadding: 12
        rightPadding: 12
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            textFormat: Text.PlainText
            text: item.modelData
            font: root.font
            color: item.index === root.currentIndex ? Theme.primaryColor : Theme.primaryTextColor
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 10
            color: item.highlighted || item.down ? Theme.withAlpha(Theme.primaryColor, 0.12)
                                                  : "transparent"
        }
    }

    popup: Popup {
        y: root.height + 4
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 240)
        padding: 6
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            objectName: "dropDownListBackground"
            radius: 15
            color: Theme.surface
            border.width: Theme.hairline
            border.color: Theme.outlineColor
        }
    }
}
