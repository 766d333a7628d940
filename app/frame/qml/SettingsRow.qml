import QtQuick
import QtQuick.Layouts
import App.Frame

// One row: leading view, title column, trailing part and the end view (the arrow).
Item {
    id: root
    required property RowItem item
    objectName: item ? item.objectName : ""

    implicitWidth: layout.implicitWidth + item.leftPadding + item.rightPadding
    // A row of a given height still grows for a title or trailing text on two lines.
    implicitHeight: Math.max(item.rowHeight,
                             layout.implicitHeight + item.topPadding + item.bottomPadding)

    QtObject {
        id: internal
        readonly property bool hasTap: typeof root.item.tapAction === "function"
        readonly property bool trailingPresent: root.item.trailingView !== null
                                                 || root.item.trailingText.length > 0
        readonly property Component end: root.item.endView !== null ? root.item.endView
                                                                     : (hasTap ? arrow : null)
        // The width the title and the trailing part share. Where they need more, the narrower
        // of the two keeps its line (up to two thirds of the room) and the other wraps on to a
        // second line in what is left; the leading view, the gaps and the arrow keep their
        // widths, so the arrow stays in line with the other rows'.
        readonly property real textRoom: layout.width - leading.implicitWidth
                                         - 2 * root.item.titleMargin
                                         - (titleGap.visible ? titleGap.implicitWidth : 0)
                                         - (endGap.visible ? endGap.implicitWidth : 0)
                                         - (endLoader.visible ? endLoader.implicitWidth
                                                                + 2 * root.item.endMargin : 0)
        readonly property real titleWidth: titleColumn.implicitWidth
        readonly property real trailingWidth: trailing.visible ? trailing.implicitWidth : 0
        readonly property bool titleKeepsItsLine: titleWidth <= trailingWidth
        readonly property real kept: Math.min(titleWidth, trailingWidth, textRoom * 2 / 3)
        readonly property real titleMinimum: titleKeepsItsLine
                                             ? kept : Math.max(0, Math.min(titleWidth, textRoom - kept))
        readonly property real trailingMinimum: titleKeepsItsLine
                                                ? Math.max(0, Math.min(trailingWidth, textRoom - kept))
                                                : kept
    }

    Component {
        id: arrow
        SvgIcon { objectName: "rowArrow"; asset: "assets/svg/common_arrow_right.svg"; iconSize: 22 }
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: root.item.leftPadding
        anchors.rightMargin: root.item.rightPadding
        anchors.topMargin: root.item.topPadding
        anchors.bottomMargin: root.item.bottomPadding
        spacing: 0

        Loader {
            id: leading
            sourceComponent: root.item.leadingView
            Layout.alignment: Qt.AlignVCenter
        }

        ColumnLayout {
            id: titleColumn
            spacing: 0
            Layout.margins: root.item.titleMargin
            // Filling, so that it can give way: a layout keeps an item that does not fill at its
            // own width, and a long title would push the arrow out of the row.
            Layout.fillWidth: true
            Layout.minimumWidth: internal.titleMinimum
            Layout.maximumWidth: root.item.titleExpands ? Number.POSITIVE_INFINITY : implicitWidth
            Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft

            // Aligned to the start of the row whatever the script of the text; a mirrored row
            // turns the alignment round with it.
            Text {
                textFormat: Text.PlainText
                objectName: "rowTitle"
                text: root.item.title
                font: root.item.titleFont
                color: root.item.titleColor
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Loader {
                active: root.item.subtitleView !== null
                sourceComponent: root.item.subtitleView
                visible: active
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                visible: root.item.subtitleView === null && root.item.subtitle.length > 0
                text: root.item.subtitle
                font: root.item.subtitleFont
                color: root.item.subtitleColor
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Item {
            id: titleGap
            visible: !root.item.titleExpands || internal.trailingPresent
            implicitWidth: 10
        }

        Loader {
            id: trailing
            objectName: "rowTrailing"
            visible: !root.item.titleExpands || internal.trailingPresent
            Layout.fillWidth: !root.item.titleExpands
            Layout.minimumWidth: internal.trailingMinimum
            Layout.maximumWidth: root.item.titleExpands ? implicitWidth : Number.POSITIVE_INFINITY
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: root.item.trailingView !== null ? root.item.trailingView : trailingText
        }

        Component {
            id: trailingText
            Text {
                textFormat: Text.PlainText
                text: root.item.trailingText
                font: root.item.trailingFont
                color: root.item.trailingColor
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        Item {
            id: endGap
            visible: root.item.titleExpands && root.item.showArrow && internal.end !== null
            implicitWidth: 10
        }

        Loader {
            id: endLoader
            active: root.item.showArrow && internal.end !== null
            visible: active
            sourceComponent: internal.end
            Layout.margins: root.item.endMargin
            Layout.alignment: Qt.AlignVCenter
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: internal.hasTap
        onClicked: root.item.tapAction()
    }
}
