import QtQuick
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "reportProblemPage"
    required property ReportProblemController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("addReport") }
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
                hint: Texts.t("pleaseInput")
                fieldName: "problemContentField"
                text: root.controller.content
                onEdited: (value) => root.controller.content = value
            }

            PrimaryButton {
                objectName: "submitReportButton"
                width: parent.width
                text: Texts.t("submit")
                enabled: !root.controller.submitBlocked
                opacity: enabled ? 1 : 0.5
                onTapped: root.controller.submit()
            }
        }
    }
}
