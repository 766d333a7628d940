import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Locations

// How the next connection carries traffic: the location tab (smart row or one exit location) and
// the rules tab. The tab bar sits in the title bar.
PageScaffold {
    id: root
    objectName: "connectModePage"
    required property ConnectModeController controller
    required property LocationTabController locationController
    required property RulesTabController rulesController

    QtObject {
        id: internal
        property int currentTab: root.controller.tabIndex
    }

    titleBar: Component {
        AppTitleBar {
            titleView: Component {
                TabBar {
                    id: tabs
                    objectName: "connectModeTabs"
                    implicitWidth: 200
                    currentIndex: internal.currentTab
                    onCurrentIndexChanged: internal.currentTab = currentIndex
                    background: Item {}

                    Repeater {
                        model: ["location", "rules"]
                        delegate: TabButton {
                            id: tab
                            required property string modelData
                            required property int index
                            objectName: "tab_" + modelData
                            text: Texts.t(modelData)
                            onClicked: {
                                if (index === 1)
                                    root.rulesController.reloadOnTabTap()
                            }
                            contentItem: Text {
                                text: tab.text
                                font: Theme.font(16, tab.checked ? 600 : 400)
                                color: tab.checked ? Theme.primaryTextColor : Theme.secondaryTextColor
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Item {
                                implicitHeight: 40
                                Rectangle {
                                    visible: tab.checked
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    anchors.bottom: parent.bottom
                                    width: 24
                                    height: 3
                                    radius: 1.5
                                    color: Theme.primaryColor
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    SwipeView {
        id: swipe
        anchors.fill: parent
        clip: true
        currentIndex: internal.currentTab
        onCurrentIndexChanged: internal.currentTab = currentIndex

        LocationTabView {
            controller: root.locationController
        }
        RulesTabView {
            controller: root.rulesController
        }
    }
}
