import QtQuick
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "replyProblemPage"
    required property ReplyProblemController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("replyProblem") }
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
            spacing: 24

            ProblemForm {
                width: parent.width
                list: root.controller.attachments
                hint: Texts.t("feedBackReplyContentHint")
                fieldName: "replyContentField"
                text: root.controller.content
                onEdited: (value) => root.controller.content = value
            }

            PrimaryButton {
                objectName: "submitReplyButton"
                width: parent.width
                text: Texts.t("submit")
                onTapped: root.controller.submit()
            }
        }
    }
}
