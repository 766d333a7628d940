import QtQuick
import QtQuick.Controls.Basic
import App.Frame

// The window's content: only the page background until start-up has resolved the locale and
// the theme, then the pages with the dialogs above them.
Rectangle {
    id: root
    color: Theme.pageBackgroundColor

    // A language read right to left mirrors every page, dialog and toast below.
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Loader {
        id: pages
        anchors.fill: parent
        active: RootView.ready
        sourceComponent: Item {
            StackView {
                id: stack
                objectName: "pageStack"
                anchors.fill: parent

                // A new page comes in from the side the line of text ends on.
                readonly property real inward: root.LayoutMirroring.enabled ? -width : width

                pushEnter: Transition {
                    XAnimator { from: stack.inward; to: 0; duration: 250; easing.type: Easing.OutCubic }
                }
                pushExit: Transition {
                    XAnimator { from: 0; to: -stack.inward * 0.3; duration: 250; easing.type: Easing.OutCubic }
                }
                popEnter: Transition {
                    XAnimator { from: -stack.inward * 0.3; to: 0; duration: 250; easing.type: Easing.OutCubic }
                }
                popExit: Transition {
                    XAnimator { from: 0; to: stack.inward; duration: 250; easing.type: Easing.OutCubic }
                }
                replaceEnter: pushEnter
                replaceExit: pushExit

                Connections {
                    target: Navigator
                    function onRoutePushed(routeId, page, properties) {
                        const item = stack.depth === 0 ? stack.push(page, properties, StackView.Immediate)
                                                       : stack.push(page, properties)
                        Navigator.attachPage(routeId, item)
                    }
                    function onRouteReplaced(routeId, page, properties) {
                        Navigator.attachPage(routeId, stack.replace(page, properties))
                    }
                    function onRoutesPopped(depth) {
                        if (depth <= 0)
                            stack.clear()
                        else
                            stack.pop(stack.get(depth - 1))
                    }
                }
            }

            OverlayHost {
                anchors.fill: parent
                page: stack.currentItem
            }

            Component.onCompleted: RootView.startNavigation()
        }
    }

    // The back action of dialogs and pages: Escape and the mouse's back button.
    Shortcut {
        sequence: "Escape"
        onActivated: Dialogs.backAction()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: Dialogs.backAction()
    }
}
