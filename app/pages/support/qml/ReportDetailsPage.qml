import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "reportDetailsPage"
    required property ReportDetailsController controller
    resizeForInsets: true

    titleBar: Component {
        AppTitleBar { title: Texts.t("feedback") }
    }

    ListView {
        id: chat
        objectName: "chatList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: composer.visible ? composer.top : parent.bottom
        clip: true
        model: root.controller.messages
        spacing: 10
        topMargin: 8
        bottomMargin: 12
        onCountChanged: Qt.callLater(chat.positionViewAtEnd)

        delegate: Column {
            id: message
            required property int index
            required property string messageId
            required property string kind
            required property bool mine
            required property string text
            required property string source
            required property string timeText
            required property bool showsHeader
            objectName: "chatMessage_" + index
            width: ListView.view.width

            Text {
                visible: message.showsHeader
                width: parent.width
                topPadding: 18
                bottomPadding: 18
                horizontalAlignment: Text.AlignHCenter
                text: message.timeText
                textFormat: Text.PlainText
                font: Theme.textStyle("textStyle12Regular")
                color: "#FF9EA0B2"
            }

            Item {
                width: parent.width
                height: Math.max(avatar.height, content.height)

                Image {
                    id: avatar
                    visible: !message.mine
                    x: 12
                    width: 30
                    height: 30
                    source: "qrc:/assets/svg/common_logo_vanto.svg"
                    sourceSize: Qt.size(30, 30)
                    fillMode: Image.PreserveAspectCrop
                    clip: true
                }

                Loader {
                    id: content
                    x: message.mine ? parent.width - width - 12 : avatar.x + avatar.width + 5
                    readonly property real maxWidth: parent.width * 0.7
                    sourceComponent: message.kind === "image" ? imageBubble
                                   : message.kind === "finish" ? finishCard : textBubble
                }
            }

            Component {
                id: textBubble
                Rectangle {
                    width: Math.min(bubbleText.implicitWidth + 24, content.maxWidth)
                    height: bubbleText.implicitHeight + 20
                    radius: 10
                    color: message.mine ? Theme.primaryColor : Theme.cardColor
                    Text {
                        id: bubbleText
                        x: 12
                        y: 10
                        width: Math.min(implicitWidth, content.maxWidth - 24)
                        text: message.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.textStyle("textStyle14Regular")
                        color: message.mine ? Theme.onPrimaryColor : Theme.primaryTextColor
                    }
                }
            }
            Component {
                id: imageBubble
                NetworkImageView {
                    url: message.source
                    maxWidth: 200
                    TapHandler { onTapped: root.controller.showImage(message.source) }
                }
            }
            Component {
                id: finishCard
                Rectangle {
                    objectName: "finishCard"
                    width: Math.min(Math.max(question.implicitWidth, solved.width) + 24, content.maxWidth)
                    height: question.implicitHeight + solved.height + 30
                    radius: 10
                    color: Theme.cardColor
                    Text {
                        textFormat: Text.PlainText
                        id: question
                        horizontalAlignment: Text.AlignLeft
                        x: 12
                        y: 10
                        width: parent.width - 24
                        wrapMode: Text.Wrap
                        text: Texts.t("isProblemFinish")
                        font: Theme.textStyle("textStyle14Regular")
                        color: Theme.primaryTextColor
                    }
                    Rectangle {
                        id: solved
                        objectName: "problemFinishedButton"
                        x: 12
                        anchors.top: question.bottom
                        anchors.topMargin: 10
                        width: solvedText.implicitWidth + 20
                        height: 26
                        radius: 5
                        color: Theme.primaryColor
                        Text {
                            textFormat: Text.PlainText
                            id: solvedText
                            anchors.centerIn: parent
                            text: Texts.t("problemFinished")
                            font: Theme.textStyle("textStyle12Regular")
                            color: "white"
                        }
                        TapHandler { onTapped: root.controller.confirmFinished() }
                    }
                }
            }
        }
    }

    Rectangle {
        id: composer
        objectName: "composer"
        visible: !root.controller.closed
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: visible ? composerColumn.height + 16 : 0
        color: Theme.cardColor

        Column {
            id: composerColumn
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 8

            AttachmentGrid {
                width: 200
                list: root.controller.attachments
            }
            Row {
                width: parent.width
                spacing: 8
                Rectangle {
                    width: parent.width - send.width - 8
                    height: Math.min(Math.max(36, input.implicitHeight), 80)
                    radius: 8
                    color: "transparent"
                    border.width: Theme.hairline
                    border.color: Theme.outlineMutedColor
                    TextArea {
                        id: input
                        objectName: "composerField"
                        anchors.fill: parent
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        padding: 8
                        font: Theme.textStyle("textStyle14Regular")
                        color: Theme.primaryTextColor
                        placeholderText: Texts.t("pleaseInput")
                        placeholderTextColor: Theme.tertiaryTextColor
                        inputMethodHints: Qt.ImhNone
                        background: null
                        text: root.controller.composerText
                        onTextChanged: if (text !== root.controller.composerText) root.controller.composerText = text
                    }
                }
                Rectangle {
                    id: send
                    objectName: "composerSendButton"
                    width: 36
                    height: 36
                    radius: 18
                    color: Theme.primaryColor
                    SvgIcon {
                        anchors.centerIn: parent
                        asset: "assets/svg/ticket_icon_send.svg"
                        iconSize: 18
                        tint: "white"
                    }
                    TapHandler { onTapped: root.controller.send() }
                }
            }
        }
    }
}
