import QtQuick
import QtQuick.Layouts
import App.Frame

// The root page: the selected tab's page above a bottom tab bar. The back action never leaves it.
PageScaffold {
    id: root

    // The screen state: the controller of "/main", looked up when the page is created.
    readonly property MainController controller: Navigator.findController("MainController")

    QtObject {
        id: internal
        readonly property int tabIndex: root.controller ? root.controller.state.tabIndex : 0
        readonly property var tabs: [
            { "labelKey": "home", "icon": "assets/svg/tab_send.svg" },
            { "labelKey": "settings", "icon": "assets/svg/tab_settings.svg" }
        ]
        function select(index) {
            if (!root.controller)
                return
            const wasSelected = index === tabIndex
            root.controller.selectTab(index)
            const page = pages.itemAt(index)
            if (!wasSelected && index === 0 && page && page.item && typeof page.item.tabSelected === "function")
                page.item.tabSelected()
        }
    }

    Component.onCompleted: WindowShell.mainShellStarted()
    Component.onDestruction: WindowShell.mainShellDisposed()

    backgroundLayer: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.pageBackgroundColor }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.pageBackgroundColor, 0.95) }
        }
    }

    bottomBar: Rectangle {
        objectName: "bottomNavigation"
        implicitHeight: 56
        color: Theme.surfaceContainerLowest

        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: internal.tabs
                delegate: Item {
                    id: tab
                    required property int index
                    required property var modelData
                    readonly property bool selected: index === internal.tabIndex
                    objectName: "tab_" + modelData.labelKey
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        SvgIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            asset: tab.modelData.icon
                            iconSize: 24
                            tint: tab.selected ? Theme.primaryColor : Theme.onSurface
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: Texts.t(tab.modelData.labelKey)
                            font: Theme.font(tab.selected ? 14 : 12, 500)
                            color: tab.selected ? Theme.primaryColor : Theme.onSurface
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: internal.select(tab.index)
                    }
                }
            }
        }
    }

    // The tab pages are created once and kept; switching shows the kept page.
    Repeater {
        id: pages
        model: 2
        delegate: Loader {
            required property int index
            objectName: "tabArea" + index
            anchors.fill: parent
            visible: index === internal.tabIndex
            source: root.controller ? root.controller.tabPage(index) : ""
        }
    }
}
