import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Settings

// One network option: its picture and explanation (or its editor while on), "Enable" while off,
// the confirmation line or the editor's save button while on, "Disable" in the bar while on.
PageScaffold {
    id: root
    objectName: "featurePage"
    required property FeaturePageController controller

    readonly property color activatedColor: "#FF1DB45A"
    readonly property bool enabledNow: root.controller.featureEnabled
    readonly property bool editorShown: enabledNow && root.controller.editor.length > 0

    backgroundColor: Theme.dark ? "#FF000000" : "#FFFFFFFF"

    titleBar: Component {
        AppTitleBar {
            title: Texts.t(root.controller.titleKey)
            backgroundColor: root.backgroundColor
            actions: [
                TextLink {
                    objectName: "disableFeatureAction"
                    visible: root.enabledNow
                    leftPadding: 16
                    rightPadding: 16
                    text: Texts.t("functionDisable")
                    font: Theme.textStyle("textStyle15Medium")
                    color: Theme.primaryColor
                    onTapped: root.controller.setFeatureEnabled(false)
                }
            ]
        }
    }

    Item {
        id: body
        anchors.fill: parent
        readonly property real contentWidth: Math.min(0.9 * width, 660)

        // The soft shadow, drawn as rings of fading grey around the card.
        Repeater {
            model: 4
            delegate: Rectangle {
                required property int index
                x: card.x - (index + 1)
                y: card.y - (index + 1) + 2
                width: card.width + 2 * (index + 1)
                height: card.height + 2 * (index + 1)
                radius: card.radius + index + 1
                color: "transparent"
                border.width: 1
                border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.05 - index * 0.01)
                                         : Qt.rgba(0, 0, 0, 0.07 - index * 0.015)
            }
        }

        Rectangle {
            id: card
            objectName: "featureCard"
            x: 16
            y: 16
            width: body.width - 32
            height: bottomBar.y - 20 - y
            radius: 16
            color: Theme.dark ? Theme.cardColor : "#FFFFFFFF"
            clip: true

            // The content scrolls above the rounded bottom edge, never through it; while there
            // is more of it below, a scroll bar stands beside it and its last line fades out.
            Flickable {
                id: cardContent
                objectName: "featureCardContent"
                anchors.fill: parent
                anchors.bottomMargin: card.radius
                contentHeight: cardColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                readonly property bool overflows: contentHeight > height + 0.5
                readonly property bool moreBelow: overflows
                                                  && contentY + height < contentHeight - 0.5

                ScrollBar.vertical: ScrollBar {
                    id: cardScrollBar
                    objectName: "featureCardScrollBar"
                    policy: cardContent.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Column {
                    id: cardColumn
                    width: card.width

                    Item { width: 1; height: 20 }
                    SvgIcon {
                        objectName: "featureIcon"
                        anchors.horizontalCenter: parent.horizontalCenter
                        asset: root.controller.iconAsset
                        iconSize: Math.min(0.7 * body.width, 260)
                    }
                    Item {
                        visible: headline.visible
                        width: 1
                        height: 24
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: headline
                        objectName: "featureHeadline"
                        visible: root.controller.headlineKey.length > 0
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(0.6 * body.width, 300)
                        text: visible ? Texts.t(root.controller.headlineKey) : ""
                        font: Theme.textStyle("textStyle25Bold")
                        color: Theme.primaryTextColor
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 16 }
                    Loader {
                        objectName: "featureContent"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(body.contentWidth, card.width - 16)
                        sourceComponent: !root.editorShown ? explanation
                                         : root.controller.editor === "proxyMode" ? proxyEditor
                                                                                  : routeEditor
                    }
                    Item { width: 1; height: 20 }
                }
            }
            Rectangle {
                objectName: "featureCardFade"
                visible: cardContent.moreBelow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: cardScrollBar.visible ? cardScrollBar.width : 0
                anchors.bottom: cardContent.bottom
                height: 28
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.alpha(card.color, 0) }
                    GradientStop { position: 1; color: card.color }
                }
            }
        }

        Item {
            id: bottomBar
            objectName: "featureBottomBar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: body.contentWidth
            height: 40
            y: body.height - height - Math.max(20, WindowInsets.safeBottom)

            PrimaryButton {
                objectName: "enableFeatureButton"
                visible: !root.enabledNow
                width: parent.width
                text: Texts.t("functionEnable")
                onTapped: root.controller.setFeatureEnabled(true)
            }
            OutlineButton {
                objectName: "saveFeatureButton"
                visible: root.enabledNow && root.controller.showsSaveButton
                width: parent.width
                text: Texts.t("save")
                borderColor: root.activatedColor
                textColor: root.activatedColor
                fillColor: "transparent"
                onTapped: root.controller.saveEditor()
            }
            Row {
                objectName: "featureActivatedLine"
                visible: root.enabledNow && !root.controller.showsSaveButton
                anchors.centerIn: parent
                spacing: 8
                SvgIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "assets/svg/feature_icon_activated.svg"
                    iconSize: 28
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.t("functionEnableTip")
                    font: Theme.textStyle("textStyle16Medium")
                    color: root.activatedColor
                }
            }
        }
    }

    Component {
        id: explanation
        Column {
            spacing: 12
            Text {
                textFormat: Text.PlainText
                visible: root.controller.contentHeadingKey.length > 0
                width: parent.width
                text: visible ? Texts.t(root.controller.contentHeadingKey) : ""
                font: Theme.textStyle("textStyle18Bold")
                color: Theme.primaryTextColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Repeater {
                model: root.controller.contentKeys
                delegate: Text {
                    objectName: "featureExplanation"
                    required property string modelData
                    width: parent ? parent.width : 0
                    text: Texts.t(modelData)
                    font: Theme.font(16, 400)
                    color: Theme.bodyTextColor
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    lineHeight: 1.2
                }
            }
        }
    }

    Component {
        id: proxyEditor
        ProxyModeEditor { controller: root.controller }
    }

    Component {
        id: routeEditor
        Column {
            DomainTextSection {
                objectName: "routeMatchSection"
                width: parent.width
                title: Texts.t("matchRouteTitle")
                description: Texts.t("matchRouteDescription")
                hint: Texts.t("domainExampleHint1")
                initialText: root.controller.savedMatchText
                onEdited: text => root.controller.matchText = text
            }
        }
    }
}
