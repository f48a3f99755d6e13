import QtQuick
import Vantorix.Viewer.UI

// The drawer over the session: a dimming layer whose tap closes it, and the panel at the
// trailing edge with its header (back, title block, close), the microphone button while the
// microphone is sent, the open panel's content in a scroll area, and a rightward swipe that
// closes it. It slides in from and out to the trailing edge.
Item {
    id: root
    property var app
    property var screen
    property Item behind: null
    readonly property bool open: screen.activePanel !== ""
    // The panel the drawer shows: the open one, and while the drawer slides out the last one
    // open, so that it leaves whole.
    property string shownPanel: "home"
    visible: open || panel.shown > 0

    Binding on shownPanel {
        when: root.open
        value: root.screen.activePanel
        restoreMode: Binding.RestoreNone
    }

    // The frame's own controls change the open panel through go(), each with its own ease-out:
    // opening and closing slide over that time and a switch between panels fades the title
    // and content in. Any other change, such as a panel's own action, takes effect at once.
    readonly property int handleMs: 200
    readonly property int backMs: 160
    readonly property int closeMs: 180
    readonly property int dismissMs: 200
    property int changeMs: 0
    property real switchOpacity: 1
    function go(target, ms) {
        const switching = open && target !== "" && target !== screen.activePanel
        changeMs = ms
        screen.activePanel = target
        changeMs = 0
        if (switching) {
            switchFade.duration = ms
            switchFade.restart()
        }
    }
    onOpenChanged: {
        slide.stop()
        if (changeMs > 0) {
            slide.duration = changeMs
            slide.to = open ? 1 : 0
            slide.start()
        } else {
            panel.shown = open ? 1 : 0
        }
    }
    Component.onCompleted: panel.shown = open ? 1 : 0

    NumberAnimation { id: slide; target: panel; property: "shown"; easing.type: Easing.OutQuad }
    NumberAnimation {
        id: switchFade
        target: root
        property: "switchOpacity"
        from: 0
        to: 1
        easing.type: Easing.OutQuad
    }

    Rectangle {
        objectName: "dimming"
        anchors.fill: parent
        color: "black"
        opacity: 0.14 * panel.shown
    }
    // Beside the dimming, which takes no input while it fades in.
    MouseArea {
        objectName: "dimmingArea"
        anchors.fill: parent
        enabled: root.open
        // Every tap closes, also one that follows another quickly.
        onPressed: mouse => mouse.accepted = true
        onReleased: mouse => {
            if (containsMouse || contains(Qt.point(mouse.x, mouse.y))) root.go("", root.dismissMs)
        }
    }

    // The panel's shadow, cast 8 points to the left with a 28-point fall-off.
    Rectangle {
        objectName: "drawerShadow"
        x: panel.x - width
        width: 36
        height: panel.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.35) }
        }
    }

    Item {
        id: panelShape
        anchors.fill: panel
        visible: false
        Rectangle { anchors.fill: parent; anchors.rightMargin: -26; radius: 26; color: "black" }
    }

    Item {
        id: panel
        objectName: "drawerPanel"
        width: root.screen.drawerWidth
        height: parent.height
        // How far it has slid in: only opening and closing animate, never a resize.
        property real shown: 0
        x: parent.width - shown * width
        clip: true

        // Taps on the panel stay on it.
        MouseArea { anchors.fill: parent }

        ViewerGlassBackground {
            anchors.fill: undefined
            width: parent.width + 26
            height: parent.height
            radius: 26
            glassOpacity: 0.38
            behind: root.behind
        }

        Item {
            id: header
            x: 20
            y: 16
            width: parent.width - 40
            height: Math.max(38, titleColumn.implicitHeight)
            ViewerIconButton {
                id: back
                objectName: "drawerBack"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: root.shownPanel !== "home"
                systemImage: "chevron.backward"
                size: 38
                fill: ViewerPalette.iconButtonFill
                onClicked: root.go("home", root.backMs)
            }
            Column {
                id: titleColumn
                anchors.left: back.visible ? back.right : parent.left
                anchors.leftMargin: back.visible ? 8 : 0
                anchors.right: closeButton.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                opacity: root.switchOpacity
                DrawerTitleBlock {
                    objectName: "drawerTitle"
                    app: root.app
                    screen: root.screen
                    panel: root.shownPanel
                }
            }
            ViewerIconButton {
                id: closeButton
                objectName: "drawerClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "xmark"
                size: 38
                fill: ViewerPalette.iconButtonFill
                onClicked: root.go("", root.closeMs)
            }
        }

        DrawerMicButton {
            id: micButton
            x: 20
            y: header.y + header.height + 10
            width: parent.width - 40
            app: root.app
        }

        Flickable {
            objectName: "drawerScroll"
            x: 20
            y: micButton.visible ? micButton.y + micButton.height + 10 : micButton.y
            width: parent.width - 40
            height: parent.height - y
            contentWidth: width
            contentHeight: content.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            opacity: root.switchOpacity
            DrawerContent {
                id: content
                width: parent.width
                app: root.app
                screen: root.screen
                panel: root.shownPanel
            }
        }

        // A rightward swipe of more than 65 points with less than 60 up or down closes it.
        DragHandler {
            id: swipe
            objectName: "drawerSwipe"
            target: null
            dragThreshold: 24
            property vector2d last: Qt.vector2d(0, 0)
            onTranslationChanged: if (active) last = translation
            onActiveChanged: {
                if (active) {
                    last = Qt.vector2d(0, 0)
                } else if (root.screen.swipeCloses(last.x, last.y)) {
                    root.go("", root.dismissMs)
                }
            }
        }
    }
}
