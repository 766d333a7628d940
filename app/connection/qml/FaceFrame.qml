import QtQuick
import App.Frame

// The layers every face shares, bottom to top: the ring (or the ring layer), moon, centre, power,
// label; a face adds its animated layers above them.
Item {
    id: root
    property string ringAsset
    property Component ringLayer: null
    property string powerAsset: "assets/svg/home_bg_power.svg"
    required property string labelKey
    property color labelColor: "white"
    default property alias layers: top.data

    width: 300
    height: 300
    clip: true

    SvgIcon {
        visible: root.ringAsset.length > 0
        anchors.centerIn: parent
        asset: root.ringAsset.length > 0 ? root.ringAsset : "assets/svg/home_bg_unconnect.svg"
        iconSize: 225
    }
    Loader {
        anchors.fill: parent
        active: root.ringLayer !== null
        sourceComponent: root.ringLayer
    }
    SvgIcon {
        x: (parent.width - width) / 2
        y: 52.5
        asset: "assets/svg/home_bg_moon.svg"
        iconSize: 190
    }
    SvgIcon {
        anchors.centerIn: parent
        asset: "assets/svg/home_bg_connect_center.svg"
        iconSize: 124
    }
    SvgIcon {
        anchors.centerIn: parent
        asset: root.powerAsset
        iconSize: 96
    }
    Text {
        textFormat: Text.PlainText
        objectName: "faceLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 110.5
        text: Texts.t(root.labelKey)
        font: Theme.textStyle("textStyle12Semibold")
        color: root.labelColor
    }
    Item {
        id: top
        anchors.fill: parent
    }
}
