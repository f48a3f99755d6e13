import QtQuick

// An indeterminate progress ring in `color`.
Item {
    id: root
    property real size: 16
    property color color: "white"
    width: size
    height: size
    Repeater {
        model: 8
        Rectangle {
            required property int index
            width: root.size * 0.16
            height: root.size * 0.3
            radius: width / 2
            color: root.color
            opacity: 0.25 + 0.75 * (index / 7)
            x: root.size / 2 - width / 2
            y: 0
            transform: Rotation {
                origin.x: width / 2
                origin.y: root.size / 2
                angle: index * 45
            }
        }
    }
    RotationAnimator on rotation {
        from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: root.visible
    }
}
