import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Connection

// The home tab: the connect button, the sign-in banner and the card of the connect mode.
PageScaffold {
    id: root
    objectName: "homePage"

    property HomeController controller: HomeViews.homeController()

    // The main shell's call when the home tab becomes selected; nothing depends on it.
    function tabSelected() {}

    titleBar: Component {
        AppTitleBar {
            showBack: false
            bottomLineWidth: 0
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // homeTopSpacer
        Item { Layout.preferredHeight: 40 }

        Item {
            objectName: "connectButtonArea"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 300
            implicitHeight: 300
            ConnectButton {
                objectName: "connectButton"
                anchors.centerIn: parent
                connectionState: root.controller ? root.controller.connectionState : 0
                windowFocused: root.controller ? root.controller.windowFocused : true
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (root.controller) root.controller.connectButtonTapped()
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "signInBlockedBanner"
            Layout.alignment: Qt.AlignHCenter
            visible: root.controller ? root.controller.signInBannerVisible : false
            text: Texts.t("signInBlockedClickHereToSignIn")
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.primaryColor
            MouseArea {
                anchors.fill: parent
                onClicked: root.controller.signInBannerTapped()
            }
        }

        Item { Layout.fillHeight: true }

        Loader {
            id: modeCard
            objectName: "modeCardArea"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 20
            readonly property int type: root.controller ? root.controller.connectType : 0
            readonly property var location: root.controller && type === 2 ? root.controller.selectedLocation : ({ "present": false })
            sourceComponent: type === 1 ? smartCard
                           : type === 3 ? rulesCard
                           : type === 2 && location.present ? locationCard
                           : null
        }
    }

    Component {
        id: smartCard
        SmartModeCard {
            showArrow: true
            onTapped: root.controller.modeCardTapped()
        }
    }
    Component {
        id: rulesCard
        RulesModeCard {
            onTapped: root.controller.modeCardTapped()
        }
    }
    Component {
        id: locationCard
        LocationModeCard {
            location: modeCard.location
            showArrow: true
            onTapped: root.controller.modeCardTapped()
        }
    }
}
