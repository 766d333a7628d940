import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// A round checkbox and the agreement text with its two links.
Row {
    id: root
    required property bool checked
    signal toggledTo(bool checked)

    spacing: 6

    Item {
        objectName: "agreementCheckBox"
        width: 24
        height: 24
        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 9
            color: root.checked ? Theme.primaryColor : "transparent"
            border.width: root.checked ? 0 : 1.5
            border.color: Theme.secondaryTextColor
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: root.checked
                text: "✓"
                color: Theme.onPrimaryColor
                font: Theme.font(12, 700)
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.toggledTo(!root.checked)
        }
    }

    Text {
        horizontalAlignment: Text.AlignLeft
        width: root.width - 30
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        font: Theme.textStyle("textStyle12Regular")
        color: Theme.bodyTextColor
        linkColor: Theme.primaryColor
        text: Texts.styled("readAgree")
              + "<a href=\"terms\">" + Texts.styled("termsService") + "</a>"
              + " " + Texts.styled("and") + " "
              + "<a href=\"privacy\">" + Texts.styled("privacyPolicy") + "</a>"
        onLinkActivated: link => link === "terms" ? Links.openTermsService() : Links.openPrivacyPolicy()
        HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
    }
}
