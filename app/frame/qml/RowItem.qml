import QtQuick
import App.Frame

// The description of one settings row; SettingsRow draws it.
QtObject {
    property string title
    property font titleFont: Theme.textStyle("textStyle15Medium")
    property color titleColor: Theme.primaryTextColor
    property real titleMargin: 0
    property bool titleExpands: false
    property string subtitle
    property font subtitleFont: Theme.textStyle("textStyle13Regular")
    property color subtitleColor: Theme.bodyTextColor
    // Wins over the subtitle text.
    property Component subtitleView: null
    // Shown in place of the trailing text.
    property Component trailingView: null
    property string trailingText
    property font trailingFont: Theme.textStyle("textStyle14Regular")
    property color trailingColor: Theme.secondaryTextColor
    property Component leadingView: null
    property bool showArrow: true
    // The arrow when the row has a tap action, else nothing, unless given.
    property Component endView: null
    property real endMargin: 0
    // The least height; 0 is the natural height.
    property real rowHeight: 0
    property real leftPadding: 24
    property real rightPadding: 24
    property real topPadding: 14
    property real bottomPadding: 14
    // The row's tap action; none leaves the row without the arrow.
    property var tapAction: null
}
