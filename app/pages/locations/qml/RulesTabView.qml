import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Locations

// The account's custom rules: shown, or edited (reordered, changed, added, deleted) and saved.
Item {
    id: root
    objectName: "rulesTabView"
    required property RulesTabController controller

    QtObject {
        id: internal
        readonly property bool editing: root.controller.editing
        readonly property bool empty: root.controller.ruleCount === 0
        readonly property bool actionsShown: root.controller.signedIn && root.controller.rulesKnown
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 0

        RowLayout {
            objectName: "rulesHeader"
            visible: !internal.empty && !root.controller.loading
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 6
            Text {
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: Texts.t("allRules")
                font: Theme.textStyle("textStyle15Medium")
                color: Theme.primaryTextColor
            }
            SvgIcon {
                objectName: "editRulesIcon"
                visible: !internal.editing && internal.actionsShown
                asset: "assets/svg/strategy_icon_edit.svg"
                tint: Theme.iconTintColor
                iconSize: 20
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    onClicked: root.controller.enterRuleEditMode()
                }
            }
            SvgIcon {
                objectName: "addRuleIcon"
                visible: internal.editing
                asset: "assets/svg/strategy_icon_add.svg"
                tint: Theme.primaryColor
                iconSize: 20
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    onClicked: root.controller.addNewRule()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: shownList
                objectName: "ruleList"
                anchors.fill: parent
                anchors.topMargin: root.controller.loading ? 16 : 0
                visible: !internal.editing && (root.controller.loading || !internal.empty)
                clip: true
                spacing: 10
                interactive: !root.controller.loading
                reuseItems: true
                model: root.controller.loading ? root.controller.placeholders : root.controller.rules
                delegate: SkeletonView {
                    id: shownRow
                    required property var rule
                    required property int index
                    width: shownList.width
                    height: implicitHeight
                    loading: root.controller.loading
                    RuleItemView {
                        width: shownList.width
                        rule: shownRow.rule
                        position: shownRow.index + 1
                    }
                }
            }

            ReorderableList {
                objectName: "editableRuleList"
                anchors.fill: parent
                dragLayer: root
                visible: internal.editing
                spacing: 10
                rows: internal.editing ? root.controller.rules : null
                rowDelegate: Component {
                    RuleItemView {
                        rule: modelData
                        position: index + 1
                    }
                }
                onMoved: (from, to) => root.controller.moveRule(from, to)
                onTapped: index => root.controller.editRuleAt(index)
            }

            Column {
                objectName: "rulesEmptyView"
                anchors.centerIn: parent
                visible: !internal.editing && !root.controller.loading && internal.empty
                spacing: 12
                SvgIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    asset: "assets/svg/strategy_bg_empty.svg"
                    iconSize: 125
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.t(root.controller.signedIn ? "noRulesIsSet" : "notSignInTips")
                    font: Theme.textStyle("textStyle14Regular")
                    color: Theme.secondaryTextColor
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.bottomMargin: Math.max(14, WindowInsets.safeBottom)
            implicitHeight: 40
            visible: internal.actionsShown && !root.controller.loading

            PrimaryButton {
                objectName: "addStrategyButton"
                anchors.fill: parent
                visible: !internal.editing && internal.empty
                text: Texts.t("addStrategy")
                onTapped: root.controller.addNewRule()
            }
            PrimaryButton {
                objectName: "applyAllButton"
                anchors.fill: parent
                visible: !internal.editing && !internal.empty
                text: Texts.t("applyAll")
                onTapped: root.controller.chooseRulesMode()
            }
            RowLayout {
                anchors.fill: parent
                visible: internal.editing
                spacing: 12
                OutlineButton {
                    objectName: "cancelEditsButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: Texts.t("cancel")
                    onTapped: root.controller.cancelRuleEdits()
                }
                PrimaryButton {
                    objectName: "saveRulesButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: Texts.t("save")
                    onTapped: root.controller.applyAllRules()
                }
            }
        }
    }
}
