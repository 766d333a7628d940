import QtQuick
import App.Frame
import App.Pages.Settings

// The system language and the 15 interface languages, each by its own name; the marked row is
// the stored choice.
PageScaffold {
    id: root
    objectName: "languagesPage"
    required property LanguagesController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("languages") }
    }

    ListView {
        id: list
        objectName: "languagesList"
        anchors.fill: parent
        anchors.topMargin: 16
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        model: root.controller.rows
        // The card's rounded ends: the first and the last row.
        delegate: Rectangle {
            id: entry
            required property var modelData
            required property int index
            width: list.width
            height: 50
            color: Theme.cardColor
            radius: index === 0 || index === list.count - 1 ? 10 : 0

            // The square corners of the first and the last row where they meet the others.
            Rectangle {
                visible: entry.radius > 0 && list.count > 1
                width: parent.width
                height: 10
                y: entry.index === 0 ? parent.height - 10 : 0
                color: Theme.cardColor
            }
            Rectangle {
                visible: entry.index > 0
                x: 24
                width: parent.width - 48
                height: 0.5
                color: Theme.surfaceContainerHighest
                z: 1
            }
            CheckMarkRow {
                objectName: entry.modelData.name
                anchors.fill: parent
                rowHeight: 50
                circled: true
                markSize: 20
                text: entry.modelData.system ? Texts.t(entry.modelData.label) : entry.modelData.label
                checked: root.controller.selectedRow === entry.index
                onTapped: root.controller.chooseRow(entry.index)
            }
        }
    }
}
