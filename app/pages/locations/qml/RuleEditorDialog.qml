import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import App.Frame
import App.Pages.Locations

// The editor of one rule: its type, its exit location and its text. Closing it changes nothing.
DialogBox {
    id: root
    objectName: "ruleEditorDialog"
    required property int dialogId
    required property RuleEditorController controller

    component FieldLabel: RowLayout {
        id: label
        property string icon
        property string text
        width: parent ? parent.width : 0
        spacing: 6
        SvgIcon { asset: label.icon; iconSize: 16 }
        Text {
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: label.text
            font: Theme.textStyle("textStyle14Medium")
            color: Theme.primaryTextColor
        }
    }

    // The shared drop-down, whose box and items draw their texts plain, in the dialog's box.
    component Choice: DropDown {
        id: choice
        width: parent ? parent.width : 0
        background: Rectangle {
            radius: 8
            color: Theme.pageBackgroundColor
            border.width: 1
            border.color: choice.activeFocus || choice.popup.visible ? Theme.primaryColor
                                                                      : Theme.outlineMutedColor
        }
    }

    RowLayout {
        width: parent.width
        Text {
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: Texts.t("newRule")
            font: Theme.textStyle("textStyle17Semibold")
            color: Theme.primaryTextColor
        }
        SvgIcon {
            objectName: "closeEditorIcon"
            asset: "assets/svg/common_icon_close.svg"
            tint: Theme.iconTintColor
            iconSize: 16
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: root.controller.close()
            }
        }
    }

    Item { width: 1; height: 16 }
    FieldLabel { icon: "assets/svg/strategy_icon_name.svg"; text: Texts.t("ruleType") }
    Item { width: 1; height: 8 }
    Choice {
        objectName: "ruleTypeChoice"
        model: root.controller.ruleTypeNames
        currentIndex: root.controller.ruleTypeIndex
        onActivated: index => root.controller.ruleTypeIndex = index
    }

    Item { width: 1; height: 14 }
    FieldLabel { icon: "assets/svg/strategy_icon_city.svg"; text: Texts.t("accelerationZone") }
    Item { width: 1; height: 8 }
    Choice {
        objectName: "zoneChoice"
        model: root.controller.locations
        textRole: "name"
        currentIndex: root.controller.locationIndex
        onActivated: index => root.controller.locationIndex = index
    }

    Item { width: 1; height: 14 }
    FieldLabel { icon: "assets/svg/strategy_icon_domain.svg"; text: Texts.t("describition") }
    Item { width: 1; height: 8 }
    ScrollView {
        width: parent.width
        height: 172
        TextArea {
            id: textField
            objectName: "ruleTextField"
            text: root.controller.text
            wrapMode: TextEdit.Wrap
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
            onTextChanged: root.controller.text = text
            // A rule's text is one field of one line: the field wraps but takes no line break.
            Keys.onReturnPressed: event => event.accepted = true
            Keys.onEnterPressed: event => event.accepted = true
            background: Rectangle {
                radius: 8
                color: Theme.pageBackgroundColor
                border.width: 1
                border.color: textField.activeFocus ? Theme.primaryColor : Theme.outlineMutedColor
            }
            // The hint of the rule type, wrapped over as many lines as it needs.
            Text {
                textFormat: Text.PlainText
                objectName: "ruleTextHint"
                horizontalAlignment: Text.AlignLeft
                x: textField.leftPadding
                y: textField.topPadding
                width: textField.width - textField.leftPadding - textField.rightPadding
                visible: textField.length === 0 && !textField.preeditText
                text: Texts.t(root.controller.hintKey)
                wrapMode: Text.Wrap
                font: textField.font
                color: Theme.tertiaryTextColor
            }
        }
    }

    Item { width: 1; height: 18 }
    RowLayout {
        width: parent.width
        spacing: 12
        PillButton {
            objectName: root.controller.isNew ? "cancelRuleButton" : "deleteRuleButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            radius: 20
            text: Texts.t(root.controller.isNew ? "cancel" : "delete")
            fillColor: Theme.onPrimaryColor
            borderColor: root.controller.isNew ? Theme.primaryColor : Theme.themeErrorColor
            textColor: root.controller.isNew ? Theme.primaryColor : Theme.themeErrorColor
            onTapped: root.controller.isNew ? root.controller.close() : root.controller.remove()
        }
        PrimaryButton {
            objectName: "saveRuleButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: Texts.t("save")
            onTapped: root.controller.save()
        }
    }
}
