import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// An image from the network: a small spinner while it loads, the error picture when it fails.
Item {
    id: root
    required property url url
    property real size: 40

    width: size
    height: size

    Image {
        id: image
        anchors.fill: parent
        source: root.url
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
        visible: image.status === Image.Error
        asset: "assets/svg/off_point_icon_error.svg"
        iconSize: 40
    }
}
