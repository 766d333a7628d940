import QtQuick
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "operationLogsPage"
    required property OperationLogsController controller

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("logs")
            actions: [
                TitleBarIconButton {
                    objectName: "copyLogsAction"
                    asset: "assets/svg/common_icon_copy.svg"
                    iconSize: 22
                    onTapped: root.controller.copyLogs()
                },
                TitleBarIconButton {
                    objectName: "clearLogsAction"
                    asset: "assets/svg/common_icon_clear.svg"
                    iconSize: 22
                    onTapped: root.controller.refreshOperationLogs()
                }
            ]
        }
    }

    ListView {
        objectName: "logLines"
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        model: root.controller.lines
        delegate: Text {
            required property string modelData
            horizontalAlignment: Text.AlignLeft
            width: ListView.view.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.primaryTextColor
        }
    }
}
