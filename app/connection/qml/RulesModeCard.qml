import QtQuick
import App.Frame

// The rule-based strategy mode; its arrow always shows.
ModeCardFrame {
    objectName: "rulesModeCard"
    showArrow: true
    title: Texts.t("routingMode")
    subtitle: Texts.t("rules")
    SvgIcon { asset: "assets/svg/home_icon_strategy.svg"; iconSize: 40 }
}
