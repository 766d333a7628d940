import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Connection
import App.Pages.Locations

// The smart row and the exit locations in their groups, with the confirm button below them.
Item {
    id: root
    objectName: "locationTabView"
    required property LocationTabController controller

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 0

        RowLayout {
            objectName: "smartLocationHeader"
            visible: !root.controller.loading
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 10
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: Texts.t("smartLocation")
                font: Theme.textStyle("textStyle15Medium")
                color: Theme.primaryTextColor
                elide: Text.ElideRight
            }
            SvgIcon {
                objectName: "refreshIcon"
                asset: "assets/svg/off_point_list_icon_refresh.svg"
                tint: Theme.iconTintColor
                iconSize: 16
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    onClicked: root.controller.refresh()
                }
            }
        }

        SmartModeCard {
            objectName: "smartRow"
            visible: !root.controller.loading
            Layout.fillWidth: true
            showArrow: false
            borderColor: root.controller.itemIndex === -1 ? Theme.primaryColor : "transparent"
            onTapped: root.controller.selectSmartRow()
        }

        ListView {
            id: groupList
            objectName: "locationGroups"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: root.controller.loading ? 16 : 6
            clip: true
            interactive: !root.controller.loading
            model: root.controller.shownGroups
            delegate: SkeletonView {
                id: group
                required property var modelData
                required property int index
                width: groupList.width
                height: implicitHeight
                loading: root.controller.loading

                Column {
                    width: group.width
                    spacing: 10
                    topPadding: 10
                    bottomPadding: 4
                    Text {
                        textFormat: Text.PlainText
                        objectName: "groupName"
                        width: parent.width
                        text: group.modelData.name
                        font: Theme.textStyle("textStyle13Regular")
                        color: Theme.secondaryTextColor
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Repeater {
                        model: group.modelData.items
                        delegate: LocationModeCard {
                            required property var modelData
                            required property int index
                            width: group.width
                            location: modelData
                            showArrow: false
                            borderColor: !root.controller.loading
                                         && root.controller.groupIndex === group.index
                                         && root.controller.itemIndex === index
                                         ? Theme.primaryColor : "transparent"
                            onTapped: root.controller.selectLocation(group.index, index)
                        }
                    }
                }
            }
        }

        PrimaryButton {
            objectName: "confirmSelectionButton"
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.bottomMargin: Math.max(14, WindowInsets.safeBottom)
            implicitHeight: 40
            text: Texts.t("confirmSelection")
            enabled: root.controller.canConfirm
            onTapped: root.controller.confirmLocationSelection()
        }
    }
}
