import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A drop-down of texts in the theme's colours: the closed box outlined like the text fields, the
// list a popup menu on the theme's surface, the chosen item in the primary colour. Its texts come
// from the backend or the user and are drawn as typed, markup and all. The model is a list of
// texts, or a list model whose role `textRole` names the text; the list makes items only for the
// rows in sight, so a model of tens of thousands opens as fast as one of three.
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
        objectName: "dropDownText"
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
        required property var model
        objectName: "dropDownItem"
        width: ListView.view ? ListView.view.width : 0
        height: 40
        leftPadding: 12
        rightPadding: 12
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            textFormat: Text.PlainText
            text: root.textRole ? item.model[root.textRole] : item.model.modelData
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
            objectName: "dropDownList"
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
