import QtQuick
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "logsPage"
    required property LogsController controller

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("logs")
            actions: [
                TitleBarIconButton {
                    objectName: "copyLogsAction"
                    asset: "assets/svg/common_icon_copy.svg"
                    iconSize: 20
                    onTapped: root.controller.copyLogs()
                }
            ]
        }
    }

    ListView {
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        model: root.controller.entries
        delegate: Column {
            required property var modelData
            width: ListView.view.width
            Text {
                text: modelData.time
                textFormat: Text.PlainText
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.secondaryTextColor
            }
            Text {
                horizontalAlignment: Text.AlignLeft
                width: parent.width
                text: modelData.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.textStyle("textStyle14Regular")
                color: Theme.primaryTextColor
            }
        }
    }
}
