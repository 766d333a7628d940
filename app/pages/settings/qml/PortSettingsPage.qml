import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import App.Frame
import App.Pages.Settings

// The local proxy ports: chosen at each connect, or two fixed ones. Stored only by "save", which
// shows only while disconnected.
PageScaffold {
    id: root
    objectName: "portSettingsPage"
    required property PortSettingsController controller

    component PortField: Column {
        id: portField
        property string label
        property string hint
        property string shownText
        signal edited(string text)
        spacing: 8
        Text {
            textFormat: Text.PlainText
            text: portField.label
            font: Theme.textStyle("textStyle12Regular")
            color: Theme.secondaryTextColor
        }
        TextField {
            id: input
            objectName: portField.objectName + "Input"
            width: portField.width
            height: 40
            enabled: root.controller.editable
            opacity: enabled ? 1 : 0.5
            text: portField.shownText
            inputMethodHints: Qt.ImhDigitsOnly
            leftPadding: 12
            rightPadding: 12
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            font: Theme.textStyle("textStyle14Regular")
            color: Theme.primaryTextColor
            placeholderText: portField.hint
            placeholderTextColor: Theme.tertiaryTextColor
            selectByMouse: true
            background: Rectangle {
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: input.activeFocus ? Theme.primaryColor : Theme.outlineColor
            }
            // Digits only, then a number up to 65535; anything else keeps the previous text.
            onTextEdited: {
                const kept = root.controller.formatPortText(portField.shownText, text)
                portField.edited(kept)
                // A refused edit shows the kept text again and keeps following the controller.
                if (kept !== text)
                    text = Qt.binding(() => portField.shownText)
            }
        }
    }

    titleBar: Component {
        AppTitleBar {
            title: Texts.t("portSettings")
            actions: [
                TextLink {
                    objectName: "savePortsAction"
                    visible: root.controller.canSave
                    rightPadding: 16
                    leftPadding: 16
                    text: Texts.t("save")
                    font: Theme.textStyle("textStyle15Medium")
                    color: Theme.primaryColor
                    onTapped: root.controller.save()
                }
            ]
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16

            CardPanel {
                width: parent.width
                radius: 10
                Column {
                    ChoiceCheckRow {
                        objectName: "randomPortRow"
                        width: parent.width
                        title: Texts.t("randomPort")
                        checked: !root.controller.customPort
                        onChosen: root.controller.choosePortType(false)
                    }
                    Rectangle {
                        x: 24
                        width: parent.width - 48
                        height: Theme.hairline
                        color: Theme.surfaceContainerHighest
                    }
                    ChoiceCheckRow {
                        objectName: "customPortRow"
                        width: parent.width
                        title: Texts.t("customPort")
                        checked: root.controller.customPort
                        onChosen: root.controller.choosePortType(true)
                    }
                }
            }

            CardPanel {
                visible: root.controller.customPort
                width: parent.width
                radius: 10
                padding: 16
                Column {
                    spacing: 16
                    PortField {
                        objectName: "httpPortField"
                        width: parent.width
                        label: "http port"
                        hint: Texts.t("pleaseEnterHttpPort")
                        shownText: root.controller.httpPortText
                        onEdited: text => root.controller.httpPortText = text
                    }
                    PortField {
                        objectName: "socksPortField"
                        width: parent.width
                        label: "socks port"
                        hint: Texts.t("pleaseEnterSocksPort")
                        shownText: root.controller.socksPortText
                        onEdited: text => root.controller.socksPortText = text
                    }
                }
            }
        }
    }
}
