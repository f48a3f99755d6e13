import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Templates as T

// The display panel: aspect mode, picture quality, frame rate, the host's displays and the zoom.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "displayPanel"
    spacing: 6

    DrawerSectionHeader { text: "画面比例（均保持 1:1 比例不拉伸）" }
    DrawerOptionGroup {
        rowName: "aspectRow"
        options: [
            { label: "原始等比（完整桌面 · 默认）", checked: !root.drawer.fillScreen },
            { label: "等比铺满（无黑边 · 跟随光标）", checked: root.drawer.fillScreen }
        ]
        onChosen: (index) => root.drawer.chooseAspect(index === 1)
    }
    DrawerSectionHeader { text: "画质偏好" }
    DrawerOptionGroup {
        readonly property var modes: ["clarity", "balanced", "smooth"]
        rowName: "qualityRow"
        options: [
            { label: "清晰", checked: root.drawer.videoQuality === "clarity" },
            { label: "均衡（推荐）", checked: root.drawer.videoQuality === "balanced" },
            { label: "流畅", checked: root.drawer.videoQuality === "smooth" }
        ]
        onChosen: (index) => root.drawer.chooseQuality(modes[index])
    }
    DrawerSectionHeader { text: "流畅度" }
    DrawerOptionGroup {
        rowName: "frameRateRow"
        options: [
            { label: "30 帧", checked: root.drawer.targetMaxFps === 30 },
            { label: "60 帧", checked: root.drawer.targetMaxFps === 60 }
        ]
        onChosen: (index) => root.drawer.chooseFrameRate(index === 0 ? 30 : 60)
    }
    DrawerSectionHeader {
        visible: root.drawer.displayRows.length > 0
        text: "显示器"
    }
    DrawerOptionGroup {
        visible: root.drawer.displayRows.length > 0
        rowName: "displayRow"
        options: root.drawer.displayRows
        onChosen: (index) => root.drawer.chooseDisplay(root.drawer.displayRows[index].id)
    }
    DrawerSectionHeader {
        objectName: "zoomHeading"
        text: root.drawer.zoomHeading
    }
    DrawerSlider {
        objectName: "zoomSlider"
        width: root.width
        topPadding: 4
        bottomPadding: 4
        from: 1
        to: 4
        stepSize: 0.1
        snapMode: T.Slider.SnapAlways
        value: root.drawer.zoomScale
        onMoved: root.drawer.setZoom(value)
    }
    ViewerSecondaryButton {
        objectName: "resetZoomButton"
        width: root.width
        title: "重置缩放"
        onClicked: root.drawer.resetZoom()
    }
}
