import QtQuick
import QtQuick.Shapes
import App.Frame

// The blocking overlay's box: a white spinner and, when given, the message.
Rectangle {
    id: root
    required property string message

    width: 200
    implicitHeight: column.implicitHeight + 4 + 2
    radius: 10
    color: "#FF4D4D4D"

    Column {
        id: column
        x: 12
        y: 4
        width: root.width - 24
        Item { width: 1; height: 15 }
        Shape {
            id: spinner
            anchors.horizontalCenter: parent.horizontalCenter
            width: 50
            height: 50
            ShapePath {
                strokeColor: "#FFFFFFFF"
                strokeWidth: 4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 25; centerY: 25
                    radiusX: 21; radiusY: 21
                    startAngle: 0
                    sweepAngle: 270
                }
            }
            RotationAnimator on rotation {
                from: 0; to: 360
                duration: 1200
                loops: Animation.Infinite
                running: spinner.visible
            }
        }
        Item { width: 1; height: 15 }
        Text {
            textFormat: Text.PlainText
            visible: root.message.length > 0
            width: parent.width
            bottomPadding: 15
            text: root.message
            font: Theme.textStyle("textStyle14Regular")
            color: "#FFFFFFFF"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
