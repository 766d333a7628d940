import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Support

PageScaffold {
    id: root
    objectName: "reportListPage"
    required property ReportListController controller

    titleBar: Component {
        AppTitleBar { title: Texts.t("feedbackRecordList") }
    }

    // A row is made only for the tickets in sight; the rows together read as one card, with the
    // add button below them.
    ListView {
        id: list
        objectName: "ticketList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 16
        bottomMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: root.controller.loading ? root.controller.placeholders : root.controller.tickets

        delegate: Item {
            id: entry
            required property int index
            required property string content
            required property string age
            required property string statusText
            required property color statusColour
            required property bool unread
            width: list.width
            height: rows.height

            ListCardBackground {
                anchors.fill: parent
                first: entry.index === 0
                last: entry.index === list.count - 1
            }
            SkeletonView {
                id: rows
                width: parent.width
                height: implicitHeight
                loading: root.controller.loading

                Column {
                    width: rows.width
                    Rectangle {
                        visible: entry.index > 0
                        x: 15
                        width: parent.width - 30
                        height: Theme.hairline
                        color: Theme.separatorColor
                    }
                    TicketRow {
                        objectName: root.controller.loading ? "placeholderRow_" + entry.index
                                                            : "ticketRow_" + entry.index
                        width: parent.width
                        height: implicitHeight
                        content: entry.content
                        age: entry.age
                        statusText: entry.statusText
                        statusColour: entry.statusColour
                        unread: entry.unread
                        onTapped: if (!root.controller.loading) root.controller.openTicket(entry.index)
                    }
                }
            }
        }

        footer: Item {
            width: list.width
            height: addButton.height + 24
            PrimaryButton {
                id: addButton
                objectName: "addReportButton"
                y: 24
                width: parent.width
                text: Texts.t("addReport")
                onTapped: root.controller.addReport()
            }
        }
    }
}
