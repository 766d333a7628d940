import QtQuick
import App.Frame
import App.Connection

// The big button: one face per connection state (1 and 4 connecting, 2 connected,
// 3 disconnecting, anything else idle).
Item {
    id: root
    property int connectionState: 0
    property bool windowFocused: true
    readonly property string face: connectionState === 1 || connectionState === 4 ? "connecting"
                                 : connectionState === 2 ? "connected"
                                 : connectionState === 3 ? "disconnecting"
                                 : "idle"

    width: 300
    height: 300

    Loader {
        anchors.fill: parent
        sourceComponent: root.face === "connecting" ? connectingFace
                       : root.face === "connected" ? connectedFace
                       : root.face === "disconnecting" ? disconnectingFace
                       : idleFace
    }

    Component {
        id: idleFace
        FaceFrame {
            objectName: "idleFace"
            ringAsset: "assets/svg/home_bg_unconnect.svg"
            powerAsset: "assets/svg/home_bg_power_unconnect.svg"
            labelKey: "connect"
            labelColor: Theme.primaryColor
            SvgIcon {
                anchors.centerIn: parent
                asset: "assets/svg/home_icon_rotate_unconnect.svg"
                iconSize: 160
            }
        }
    }
    Component {
        id: connectingFace
        FaceFrame {
            objectName: "connectingFace"
            ringAsset: ""
            labelKey: "connecting"
            ringLayer: BreathingScale { anchors.centerIn: parent }
            SvgIcon {
                anchors.centerIn: parent
                asset: "assets/svg/home_icon_rotate.svg"
                iconSize: 160
            }
        }
    }
    Component {
        id: connectedFace
        FaceFrame {
            objectName: "connectedFace"
            ringAsset: Theme.dark ? "assets/svg/home_bg_connected_dark.svg" : "assets/svg/home_bg_connected.svg"
            labelKey: "connected"
            Loader {
                anchors.fill: parent
                active: root.windowFocused
                sourceComponent: Item {
                    objectName: "connectedRipples"
                    DelayedRipple { objectName: "ripple0"; delay: 0 }
                    DelayedRipple { objectName: "ripple1"; delay: 1250 }
                }
            }
            SvgIcon {
                anchors.centerIn: parent
                asset: "assets/svg/home_icon_rotate.svg"
                iconSize: 160
            }
        }
    }
    Component {
        id: disconnectingFace
        FaceFrame {
            objectName: "disconnectingFace"
            ringAsset: Theme.dark ? "assets/svg/home_bg_connected_dark.svg" : "assets/svg/home_bg_connected.svg"
            labelKey: "disconnecting"
            Loader {
                anchors.fill: parent
                active: root.windowFocused
                sourceComponent: RippleGenerator {}
            }
            Loader {
                anchors.centerIn: parent
                sourceComponent: root.windowFocused ? rotating : still
            }
            Component { id: rotating; RotatingIcon { windowFocused: true } }
            Component {
                id: still
                SvgIcon { asset: "assets/svg/home_icon_rotate.svg"; iconSize: 160 }
            }
        }
    }
}
