import QtQuick
import App.Frame

// One exit location: its flag, country, city and, for an exclusive line, its description.
ModeCardFrame {
    id: root
    objectName: "locationModeCard"
    required property var location
    title: location.country || ""
    subtitle: location.city || ""
    trailing: location.isExclusive ? (location.description || "") : ""
    NetworkImageView { url: root.location.iconUrl || ""; size: 40 }
}
