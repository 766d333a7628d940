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
        readonly property bool loading: root.controller.devices.count === 0
        // How far the list is pulled past its top.
        readonly property real pulled: scroller.originY - scroller.topMargin - scroller.contentY
    }

    // A row is made only for the devices in sight; the rows together read as one card.
    ListView {
        id: scroller
        objectName: "devicesList"
        anchors.fill: parent
        anchors.topMargin: 150 - 56
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 16
        bottomMargin: 16
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        reuseItems: true
        model: internal.loading ? root.controller.placeholders : root.controller.devices

        onDragEnded: {
            if (internal.pulled > internal.pullDistance)
                root.controller.refresh()
        }

        delegate: Item {
            id: entry
            required property int index
            required property string name
            required property string elapsed
            required property string deviceId
            required property bool canUnbind
            width: scroller.width
            height: skeleton.height

            ListCardBackground {
                objectName: entry.index === 0 ? "devicesCard" : ""
                anchors.fill: parent
                first: entry.index === 0
                last: entry.index === scroller.count - 1
            }
            SkeletonView {
                id: skeleton
                width: parent.width
                height: implicitHeight
                loading: internal.loading

                Column {
                    width: skeleton.width
                    Rectangle {
                        visible: entry.index > 0
                        x: 24
                        width: parent.width - 48
                        height: Theme.hairline
                        color: Theme.surfaceContainerHighest
                    }
                    SettingsRow {
                        objectName: internal.loading ? "devicePlaceholderRow" : "deviceRow"
                        width: parent.width
                        item: RowItem {
                            title: entry.name
                            titleExpands: true
                            subtitle: entry.elapsed.length > 0
                                      ? Texts.format(Texts.t("loggedTime"), [entry.elapsed])
                                      : ""
                            topPadding: 12
                            bottomPadding: 12
                            showArrow: false
                            trailingView: entry.canUnbind ? unlinkButton : null
                        }
                    }
                }
            }
            Component {
                id: unlinkButton
                Item {
                    objectName: "unbindDeviceButton"
                    readonly property string deviceId: entry.deviceId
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
                        onClicked: root.controller.unbind(entry.deviceId)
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
        visible: root.controller.refreshing || internal.pulled > 8
        opacity: root.controller.refreshing ? 1 : Math.min(1, internal.pulled / internal.pullDistance)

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
