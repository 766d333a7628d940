import QtQuick
import App.Frame

// One of the project's SVG icons ("assets/svg/x.svg"), tinted when a tint is given.
Image {
    id: root
    required property string asset
    property color tint: "transparent"
    property real iconSize: 24
    // An arrow that points along the line of text ("..._right", the back arrow) turns round
    // where the layout is mirrored for a language read right to left.
    property bool followsReadingDirection: /_right(_round)?\.svg$|nav_back\.svg$/.test(asset)

    width: iconSize
    height: iconSize
    sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(height * Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    mirror: followsReadingDirection && LayoutMirroring.enabled
    source: "image://icon/" + asset + (tint.a > 0 ? "?color=" + internal.hex(tint) : "")

    QtObject {
        id: internal
        function hex(c: color): string {
            const part = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
            return part(c.a) + part(c.r) + part(c.g) + part(c.b)
        }
    }
}
