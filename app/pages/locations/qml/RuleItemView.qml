import QtQuick
import QtQuick.Layouts
import App.Frame

// One rule on a card: its position and its type, city and text, each behind its icon.
CardPanel {
    id: root
    objectName: "ruleItem"
    required property var rule
    required property int position
    radius: 12
    padding: 14

    ColumnLayout {
        spacing: 6
        Text {
            textFormat: Text.PlainText
            text: "# " + root.position
            font: Theme.textStyle("textStyle14Semibold")
            color: Theme.primaryTextColor
        }
        Repeater {
            model: [
                { "icon": "assets/svg/strategy_icon_name.svg", "text": root.rule.ruleType || "" },
                { "icon": "assets/svg/strategy_icon_city.svg", "text": root.rule.city || "" },
                { "icon": "assets/svg/strategy_icon_domain.svg", "text": root.rule.description || "" }
            ]
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                SvgIcon { asset: modelData.icon; iconSize: 16 }
                Text {
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    text: modelData.text
                    font: Theme.textStyle("textStyle13Regular")
                    color: Theme.bodyTextColor
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
}
