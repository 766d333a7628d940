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
                horizontalAlignment: Text.AlignLeft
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

        // One card per row, made only for the rows in sight; each group's name heads its rows.
        ListView {
            id: locationList
            objectName: "locationGroups"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: root.controller.loading ? 16 : 6
            clip: true
            interactive: !root.controller.loading
            reuseItems: true
            model: root.controller.loading ? root.controller.placeholders : root.controller.locations
            section.property: "groupKey"
            section.criteria: ViewSection.FullString
            section.delegate: Item {
                id: header
                required property string section
                width: locationList.width
                height: groupName.height + (header.section === "0" ? 20 : 14)

                SkeletonView {
                    anchors.fill: parent
                    loading: root.controller.loading
                    Item {
                        width: header.width
                        height: header.height
                        Text {
                            id: groupName
                            objectName: "groupName"
                            horizontalAlignment: Text.AlignLeft
                            y: header.section === "0" ? 10 : 4
                            width: parent.width
                            text: locationList.model.groupNames[Number(header.section)] ?? ""
                            textFormat: Text.PlainText
                            font: Theme.textStyle("textStyle13Regular")
                            color: Theme.secondaryTextColor
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }
            // Each row's height is known when it is made, so the list's extent stays put while it
            // scrolls.
            delegate: Item {
                id: row
                required property var location
                required property int groupIndex
                required property int itemIndex
                width: locationList.width
                height: card.height + 10

                SkeletonView {
                    anchors.fill: parent
                    loading: root.controller.loading
                    Item {
                        width: row.width
                        height: row.height
                        LocationModeCard {
                            id: card
                            width: parent.width
                            location: row.location
                            showArrow: false
                            borderColor: !root.controller.loading
                                         && root.controller.groupIndex === row.groupIndex
                                         && root.controller.itemIndex === row.itemIndex
                                         ? Theme.primaryColor : "transparent"
                            onTapped: root.controller.selectLocation(row.groupIndex, row.itemIndex)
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
