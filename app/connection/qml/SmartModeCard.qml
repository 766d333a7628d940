import QtQuick
import App.Frame

// The smart (automatic) mode.
ModeCardFrame {
    objectName: "smartModeCard"
    title: Texts.t("routingMode")
    subtitle: Texts.t("Automatic")
    SvgIcon { asset: "assets/svg/home_ic_routing_location_default.svg"; iconSize: 40 }
}
