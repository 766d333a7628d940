import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import App.Frame
import App.Pages.SpeedTest

// The acceleration test's target: an exit location, and for a URL test the address.
PageScaffold {
    id: root
    objectName: "speedTestAcceleratePage"
    required property SpeedTestAccelerateController controller
    readonly property var home: Navigator.findController("SpeedTestController")

    titleBar: Component {
        AppTitleBar { title: Texts.t("internetTest") }
    }

    component Dot: Rectangle {
        width: 10; height: 10; radius: 5
        color: "#FF00CC9A"
    }
    component Connector: Rectangle {
        Layout.leftMargin: 4
        width: 2; height: 16
        color: Theme.separatorColor
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Row {
            objectName: "kindSwitch"
            Layout.alignment: Qt.AlignHCenter
            spacing: 0
            Repeater {
                model: [{ kind: "location", label: "location", name: "locationSegment" },
                        { kind: "url", label: "urlIp", name: "urlSegment" }]
                delegate: Rectangle {
                    required property var modelData
                    objectName: modelData.name
                    width: 120; height: 34; radius: 17
                    readonly property bool chosen: root.controller.kind === modelData.kind
                    color: chosen ? Theme.primaryColor : Theme.cardColor
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: Texts.t(modelData.label)
                        color: parent.chosen ? "#FFFFFFFF" : Theme.bodyTextColor
                        font: Theme.font(14, 500)
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.controller.kind = modelData.kind }
                }
            }
        }

        CardPanel {
            Layout.fillWidth: true
            radius: 12
            padding: 16
            ColumnLayout {
                spacing: 6
                RowLayout {
                    spacing: 10
                    Dot {}
                    Text {
                        textFormat: Text.PlainText
                        text: root.home ? root.home.ip : ""
                        color: Theme.primaryTextColor
                        font: Theme.font(14, 500)
                    }
                    SvgIcon { asset: "assets/svg/speed_test_icon_you.svg"; iconSize: 20 }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.leftMargin: 20
                    text: root.home ? root.home.isp : ""
                    color: Theme.secondaryTextColor
                    font: Theme.font(12, 400)
                }
                Connector {}
                RowLayout {
                    spacing: 10
                    Dot {}
                    // Until the locations are read the box is a placeholder shape.
                    SkeletonView {
                        objectName: "locationSkeleton"
                        Layout.fillWidth: true
                        implicitHeight: 40
                        loading: root.controller.loading
                        DropDown {
                            objectName: "locationChoice"
                            width: parent.width
                            enabled: !root.controller.loading
                            model: root.controller.locations
                            textRole: "name"
                            displayText: root.controller.loading ? Texts.t("fakeData") : currentText
                            currentIndex: root.controller.selectedIndex
                            onActivated: index => root.controller.selectedIndex = index
                        }
                    }
                }
                Connector { visible: root.controller.kind === "url" }
                RowLayout {
                    visible: root.controller.kind === "url"
                    spacing: 10
                    Dot {}
                    TextField {
                        id: urlField
                        objectName: "urlField"
                        Layout.fillWidth: true
                        implicitHeight: 40
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        font: Theme.textStyle("textStyle14Regular")
                        color: Theme.primaryTextColor
                        placeholderText: Texts.t("urlIpHint")
                        placeholderTextColor: Theme.tertiaryTextColor
                        selectByMouse: true
                        text: root.controller.url
                        onTextEdited: root.controller.url = text
                        background: Rectangle {
                            radius: 10
                            color: "transparent"
                            border.width: urlField.activeFocus ? 1 : Theme.hairline
                            border.color: urlField.activeFocus ? Theme.primaryColor : Theme.outlineColor
                        }
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }

        // A tap while the locations are read is kept: the dots say it waits for them.
        PrimaryButton {
            objectName: "goButton"
            Layout.fillWidth: true
            text: root.controller.goWaiting ? "" : Texts.t("go")
            onTapped: root.controller.startAccelerateTest()
            DotsProgressView {
                objectName: "goWaitingDots"
                anchors.centerIn: parent
                visible: root.controller.goWaiting
                litColor: "#FFFFFFFF"
                unlitColor: "#61FFFFFF"
            }
        }
    }
}
