import QtQuick
import App.Frame

// One exit location: its flag, country, city and, for an exclusive line, its description. Where
// the flag cannot be shown, the outlined location pin stands in its place.
ModeCardFrame {
    id: root
    objectName: "locationModeCard"
    required property var location
    readonly property string flagUrl: location.iconUrl || ""
    title: location.country || ""
    subtitle: location.city || ""
    trailing: location.isExclusive ? (location.description || "") : ""
    NetworkImageView {
        visible: root.flagUrl !== ""
        url: root.flagUrl
        size: 40
        errorAsset: internal.pin
    }
    SvgIcon {
        visible: root.flagUrl === ""
        asset: internal.pin
        iconSize: 40
    }

    QtObject {
        id: internal
        readonly property string pin: "assets/svg/off_point_icon_location.svg"
    }
}
