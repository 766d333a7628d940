import QtQuick
import App.Frame

// The title bar's back arrow. With a handler it only runs the handler; otherwise it pops the
// current page.
Item {
    id: root
    objectName: "backButton"
    property var backHandler: null

    implicitWidth: 48
    implicitHeight: 48

    SvgIcon {
        anchors.centerIn: parent
        asset: "assets/svg/nav_back.svg"
        tint: Theme.bodyTextColor
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            if (typeof root.backHandler === "function")
                root.backHandler()
            else
                Navigator.goBack()
        }
    }
}
