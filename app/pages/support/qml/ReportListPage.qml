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

            Rectangle {
                width: parent.width
                height: rows.height
                radius: 10
                color: Theme.cardColor

                SkeletonView {
                    id: rows
                    width: parent.width
                    height: list.height
                    loading: root.controller.loading

                    Column {
                        id: list
                        width: rows.width
                        Repeater {
                            model: root.controller.loading ? root.controller.placeholders : root.controller.tickets
                            delegate: Column {
                                id: entry
                                required property int index
                                required property string content
                                required property string age
                                required property string statusText
                                required property color statusColour
                                required property bool unread
                                width: list.width
                                Rectangle {
                                    visible: entry.index > 0
                                    x: 15
                                    width: parent.width - 30
                                    height: 0.5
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
                }
            }

            PrimaryButton {
                objectName: "addReportButton"
                width: parent.width
                text: Texts.t("addReport")
                onTapped: root.controller.addReport()
            }
        }
    }
}
