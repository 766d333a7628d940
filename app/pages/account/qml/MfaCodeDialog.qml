import QtQuick
import QtQuick.Controls.Basic
import App.Frame
import App.Pages.Account

// The two-factor code dialog: the title, for a binding the QR code with its secret, six digit
// cells with the status line under them, the prompt, and cancel and confirm.
Rectangle {
    id: root
    objectName: "mfaCodeDialog"
    required property int dialogId
    required property MfaCodeDialogState dialogState

    implicitHeight: Math.min(content.implicitHeight + 36,
                             root.Window.height > 0 ? root.Window.height - 80 : 620)
    radius: 10
    color: Theme.cardColor

    Connections {
        target: root.dialogState
        // A short or refused code: the line shakes and the keys go on into the first empty
        // cell, even where a tap on confirm took them.
        function onShakeRequested() {
            statusLine.shake()
            internal.resumeTyping()
        }
        // The state empties the code after a refusal; the input follows it.
        function onCodeChanged() {
            if (codeInput.text !== root.dialogState.code)
                codeInput.text = root.dialogState.code
        }
    }

    QtObject {
        id: internal
        function resumeTyping() {
            codeInput.forceActiveFocus()
            codeInput.cursorPosition = codeInput.text.length
        }
    }

    Component.onCompleted: codeInput.forceActiveFocus()

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: 18
        anchors.bottomMargin: 18
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        NumberAnimation {
            id: scrollToEnd
            target: scroller
            property: "contentY"
            duration: 250
            easing.type: Easing.OutCubic
        }
        // Keeps the cells in view above an on-screen keyboard.
        Timer {
            id: scrollDelay
            interval: 650
            onTriggered: {
                scrollToEnd.to = Math.max(0, scroller.contentHeight - scroller.height)
                scrollToEnd.restart()
            }
        }

        Column {
            id: content
            x: 16
            width: scroller.width - 32

            Text {
                textFormat: Text.PlainText
                objectName: "mfaTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.dialogState.title
                font: Theme.font(19, 600)
                color: Theme.primaryTextColor
            }
            Item { width: 1; height: root.dialogState.description !== "" ? 5 : 0 }
            Text {
                textFormat: Text.PlainText
                objectName: "mfaDescription"
                visible: root.dialogState.description !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.dialogState.description
                font: Theme.textStyle("textStyle13Regular")
                color: Theme.bodyTextColor
            }
            Item { width: 1; height: 20 }

            Column {
                objectName: "mfaQrBlock"
                visible: root.dialogState.qrKind !== MfaCodeDialogState.NoQrCode
                width: parent.width
                spacing: 6

                Rectangle {
                    objectName: "mfaQrPanel"
                    visible: root.dialogState.qrKind === MfaCodeDialogState.DrawnQrCode
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 130
                    height: 130
                    radius: 8
                    color: "#FFFFFF"
                    clip: true
                    QrCodeItem {
                        objectName: "mfaQrCode"
                        anchors.fill: parent
                        text: root.dialogState.qrKind === MfaCodeDialogState.DrawnQrCode
                              ? root.dialogState.qrUrl : ""
                    }
                }
                Loader {
                    anchors.horizontalCenter: parent.horizontalCenter
                    active: root.dialogState.qrKind === MfaCodeDialogState.QrImage
                    visible: active
                    sourceComponent: NetworkImageView {
                        objectName: "mfaQrImage"
                        url: root.dialogState.qrUrl
                        size: 130
                    }
                }
                SvgIcon {
                    objectName: "mfaQrWarning"
                    visible: root.dialogState.qrKind === MfaCodeDialogState.UnknownQrCode
                    anchors.horizontalCenter: parent.horizontalCenter
                    asset: "assets/svg/common_icon_warning_triangle.svg"
                    iconSize: 60
                }
                TextLink {
                    objectName: "mfaCopySecretButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.t("mfaDialogCopyKey")
                    font: Theme.textStyle("textStyle12Medium")
                    color: Theme.primaryColor
                    onTapped: root.dialogState.copySecret()
                }
                Item { width: 1; height: 10 }
            }

            Item {
                id: cells
                objectName: "mfaCodeCells"
                width: parent.width
                height: 44

                // The typed digits; the cells below only show them.
                TextInput {
                    id: codeInput
                    objectName: "mfaCodeInput"
                    anchors.fill: parent
                    opacity: 0
                    cursorVisible: false
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    onTextEdited: {
                        root.dialogState.setCode(text)
                        if (text !== root.dialogState.code)
                            text = root.dialogState.code
                    }
                    onActiveFocusChanged: if (activeFocus) scrollDelay.restart()
                }

                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Repeater {
                        model: 6
                        delegate: Rectangle {
                            id: cell
                            required property int index
                            readonly property string digit: root.dialogState.code.charAt(index)
                            objectName: "mfaCodeCell" + index
                            property real slideOffset: 0
                            width: Math.min(40, (cells.width - 5 * 6) / 6)
                            height: 44
                            radius: 8
                            color: "transparent"
                            border.width: codeInput.activeFocus
                                          && index === Math.min(root.dialogState.code.length, 5) ? 1.5 : 1
                            border.color: codeInput.activeFocus
                                          && index === Math.min(root.dialogState.code.length, 5)
                                          ? Theme.primaryColor : Theme.outlineColor
                            clip: true
                            Text {
                                textFormat: Text.PlainText
                                id: digitText
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: (parent.height - height) / 2 + cell.slideOffset
                                text: cell.digit
                                font: Theme.font(20, 600)
                                color: Theme.primaryTextColor
                            }
                            onDigitChanged: if (digit !== "") slideIn.restart()
                            NumberAnimation {
                                id: slideIn
                                target: cell
                                property: "slideOffset"
                                from: 16
                                to: 0
                                duration: 180
                                easing.type: Easing.OutCubic
                            }
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: codeInput.forceActiveFocus()
                }
            }

            Item { width: 1; height: 8 }

            ShakeView {
                id: statusLine
                objectName: "mfaStatusLine"
                width: parent.width
                height: 30
                Item {
                    width: statusLine.width
                    height: statusLine.height
                    BusyIndicator {
                        objectName: "mfaVerifying"
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        running: root.dialogState.verifying
                        visible: running
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "mfaStatusText"
                        visible: !root.dialogState.verifying
                        anchors.fill: parent
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                        text: root.dialogState.errorText !== "" ? root.dialogState.errorText
                                                                : Texts.t("mfaDialogInputPlaceholder")
                        font: Theme.textStyle("textStyle12Regular")
                        color: root.dialogState.errorText !== "" ? Theme.themeErrorColor
                                                                 : Theme.secondaryTextColor
                    }
                }
            }

            Item { width: 1; height: root.dialogState.prompt !== "" ? 10 : 0 }
            Text {
                textFormat: Text.PlainText
                objectName: "mfaPrompt"
                visible: root.dialogState.prompt !== ""
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                text: root.dialogState.prompt
                font: Theme.textStyle("textStyle12Regular")
                color: Theme.bodyTextColor
            }

            Item { width: 1; height: 16 }
            Row {
                width: parent.width
                spacing: 12
                OutlineButton {
                    objectName: "mfaCancelButton"
                    width: (parent.width - 12) / 2
                    implicitHeight: 36
                    text: Texts.t("cancel")
                    onTapped: root.dialogState.cancel()
                }
                PrimaryButton {
                    objectName: "mfaConfirmButton"
                    width: (parent.width - 12) / 2
                    implicitHeight: 36
                    text: Texts.t("confirm")
                    onTapped: root.dialogState.confirm()
                }
            }
        }
    }
}
