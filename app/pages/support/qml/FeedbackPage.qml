import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "feedbackPage"
    required property FeedbackController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("feedback") }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: body.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            x: 16
            y: 16
            width: parent.width - 32

            MultiLineField {
                objectName: "feedbackContentField"
                width: parent.width
                minimumHeight: 250
                height: 250
                hint: Texts.t("feedBackContentHint")
                text: root.controller.content
                onTextEdited: (value) => { if (value !== root.controller.content) root.controller.content = value }
            }
            Item { width: 1; height: 24 }
            Rectangle {
                width: parent.width
                height: 52
                radius: 8
                color: "transparent"
                border.width: 0.5
                border.color: Theme.outlineMutedColor
                TextField {
                    objectName: "feedbackEmailField"
                    anchors.fill: parent
                    leftPadding: 12
                    rightPadding: 12
                    verticalAlignment: TextInput.AlignVCenter
                    font: Theme.textStyle("textStyle14Regular")
                    color: Theme.primaryTextColor
                    placeholderText: Texts.t("feedBackEmailHint")
                    placeholderTextColor: Theme.tertiaryTextColor
                    background: null
                    text: root.controller.email
                    onTextChanged: if (text !== root.controller.email) root.controller.email = text
                }
            }
            Item { width: 1; height: 24 }
            PrimaryButton {
                objectName: "submitFeedbackButton"
                width: parent.width
                text: Texts.t("submit")
                enabled: root.controller.canSubmit
                opacity: enabled ? 1 : 0.5
                onTapped: root.controller.submit()
            }
        }
    }
}
