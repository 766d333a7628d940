import QtQuick
import App.Frame
import App.Pages.Account

// "/devices": the devices the account is signed in on, this device first; every other device
// can be unbound. Pulling the list down loads it again.
PageScaffold {
    id: root
    objectName: "devicesPage"
    required property DevicesController controller

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("devices")
            backgroundColor: "transparent"
            bottomLineWidth: 0
        }
    }

    backgroundLayer: Component {
        Item {
            SvgIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                asset: "assets/svg/devices_bg_top.svg"
                width: 390
                height: 150
            }
        }
    }

    QtObject {
        id: internal
        // How far the list must be pulled past its top to load again.
        readonly property real pullDistance: 64
        readonly property bool loading: root.controller.devices.length === 0
        // What the skeleton draws while the first list is on its way.
        readonly property var placeholders: {
            const rows = []
            for (let i = 0; i < 5; ++i)
                rows.push({ "name": Texts.t("devices"), "elapsed": "1 " + Texts.t("hours"),
                            "deviceId": "", "isCurrent": false, "canUnbind": true })
            return rows
        }
    }

    Flickable {
        id: scroller
        objectName: "devicesList"
        anchors.fill: parent
        anchors.topMargin: 150 - 56
        contentWidth: width
        contentHeight: skeleton.height + 32
        boundsBehavior: Flickable.DragOverBounds
        clip: true

        onDragEnded: {
            if (contentY < -internal.pullDistance)
                root.controller.refresh()
        }

        SkeletonView {
            id: skeleton
            x: 16
            y: 16
            width: scroller.width - 32
            height: implicitHeight
            loading: internal.loading

            CardPanel {
                objectName: "devicesCard"
                width: skeleton.width
                radius: 10

                Column {
                    Repeater {
                        model: internal.loading ? internal.placeholders : root.controller.devices
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index
                            width: parent ? parent.width : 0

                            Rectangle {
                                visible: entry.index > 0
                                x: 24
                                width: parent.width - 48
                                height: 0.5
                                color: Theme.surfaceContainerHighest
                            }
                            SettingsRow {
                                objectName: internal.loading ? "devicePlaceholderRow" : "deviceRow"
                                width: parent.width
                                item: RowItem {
                                    title: entry.modelData.name
                                    titleExpands: true
                                    subtitle: entry.modelData.elapsed.length > 0
                                              ? Texts.format(Texts.t("loggedTime"),
                                                             [entry.modelData.elapsed])
                                              : ""
                                    topPadding: 12
                                    bottomPadding: 12
                                    showArrow: false
                                    trailingView: entry.modelData.canUnbind ? unlinkButton : null
                                }
                            }
                            Component {
                                id: unlinkButton
                                Item {
                                    objectName: "unbindDeviceButton"
                                    readonly property string deviceId: entry.modelData.deviceId
                                    implicitWidth: 32
                                    implicitHeight: 32
                                    SvgIcon {
                                        anchors.centerIn: parent
                                        asset: "assets/svg/devices_icon_unlink.svg"
                                        iconSize: 16
                                        tint: Theme.primaryColor
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        enabled: !internal.loading
                                        onClicked: root.controller.unbind(entry.modelData.deviceId)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The refresh ring, 40 from the list's top edge, while the list is pulled or reloads.
    Item {
        id: ring
        objectName: "devicesRefreshRing"
        anchors.horizontalCenter: parent.horizontalCenter
        y: scroller.y + 40 - height / 2
        width: 28
        height: 28
        visible: root.controller.refreshing || scroller.contentY < -8
        opacity: root.controller.refreshing ? 1 : Math.min(1, -scroller.contentY / internal.pullDistance)

        Canvas {
            anchors.fill: parent
            onPaint: {
                const context = getContext("2d")
                context.reset()
                context.lineWidth = 2.5
                context.lineCap = "round"
                context.strokeStyle = Theme.primaryColor
                context.beginPath()
                context.arc(width / 2, height / 2, width / 2 - 2.5, 0, Math.PI * 1.5)
                context.stroke()
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: ring.visible && root.controller.refreshing
            }
        }
    }
}
