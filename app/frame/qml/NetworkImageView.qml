import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// An image from the network: a small spinner while it loads, the error picture when it fails
// (a view may name its own).
// Only https addresses load; anything else shows the error picture. With `maxWidth` the view
// keeps the image's proportions, at most that wide; otherwise it is a square of `size`.
Item {
    id: root
    required property url url
    property real size: 40
    property real maxWidth: 0
    property string errorAsset: "assets/svg/off_point_icon_error.svg"

    readonly property bool secure: root.url.toString().startsWith("https://")
    readonly property bool keepsAspect: maxWidth > 0

    width: keepsAspect ? (image.status === Image.Ready && image.implicitWidth > 0
                          ? Math.min(maxWidth, image.implicitWidth) : Math.min(maxWidth, 120))
                       : size
    height: keepsAspect ? (image.status === Image.Ready && image.implicitWidth > 0
                           ? width * image.implicitHeight / image.implicitWidth : width)
                        : size

    Image {
        id: image
        objectName: "networkImage"
        anchors.fill: parent
        source: root.secure ? root.url : ""
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        visible: status === Image.Ready
    }
    BusyIndicator {
        anchors.centerIn: parent
        width: 20
        height: 20
        running: image.status === Image.Loading
        visible: running
    }
    SvgIcon {
        anchors.centerIn: parent
        visible: image.status === Image.Error || (!root.secure && root.url.toString() !== "")
        asset: root.errorAsset
        iconSize: 40
    }
}
