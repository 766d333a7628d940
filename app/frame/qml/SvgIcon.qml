import QtQuick
import App.Frame

// One of the project's SVG icons ("assets/svg/x.svg"), tinted when a tint is given.
Image {
    id: root
    required property string asset
    property color tint: "transparent"
    property real iconSize: 24

    width: iconSize
    height: iconSize
    sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(height * Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    source: "image://icon/" + asset + (tint.a > 0 ? "?color=" + internal.hex(tint) : "")

    QtObject {
        id: internal
        function hex(c: color): string {
            const part = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
            return part(c.a) + part(c.r) + part(c.g) + part(c.b)
        }
    }
}
