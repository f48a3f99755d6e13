import QtQuick
import Vantorix.Viewer.UI

// The named states of the screenshot program: show(name) sets one up in a window of shotSize.
Rectangle {
    id: root
    color: ViewerPalette.background
    property string current: ""
    property size shotSize: Qt.size(520, 640)
    property var settings: null
    readonly property var shots: [
        "components", "devices", "glass-over-picture",
        "settings-main", "settings-language", "settings-language-search",
        "settings-download", "settings-download-copied", "settings-about",
        "settings-diagnostics", "settings-narrow", "settings-arabic", "settings-english"
    ]

    function show(name) {
        bench.chooseLanguage(name === "settings-arabic" ? "ar" : name === "settings-english" ? "en" : "system")
        current = name
        const page = {
            "settings-main": "main", "settings-language": "language",
            "settings-language-search": "language", "settings-download": "hostDownload",
            "settings-download-copied": "hostDownload", "settings-about": "about",
            "settings-diagnostics": "diagnostics", "settings-narrow": "main",
            "settings-arabic": "main", "settings-english": "hostDownload"
        }[name]
        shotSize = name === "settings-narrow" ? Qt.size(400, 560)
                 : name.startsWith("settings") ? Qt.size(560, 700)
                 : Qt.size(520, 640)
        if (page !== undefined) {
            settings = bench.newSettings(page, name === "settings-download" ? "https://downloads.a-very-long-download-host-name.example.invalid/download" : "")
            if (name === "settings-language-search") settings.languageSearch = "fr"
            if (name === "settings-download-copied") settings.copyDownloadLink()
        }
    }

    Loader {
        anchors.fill: parent
        active: root.current === "components"
        sourceComponent: Column {
            padding: 24
            spacing: 12
            width: 472
            Row {
                spacing: 12
                ViewerIconButton { systemImage: "xmark"; size: 36 }
                ViewerIconButton { systemImage: "mic.fill"; size: 44; fill: ViewerPalette.buttonFill }
                ViewerIconButton { systemImage: "gearshape"; size: 36 }
            }
            ViewerFlatRow { width: 420; iconName: "globe"; label: "语言"; value: "跟随系统"; minHeight: 50 }
            ViewerFlatRow { width: 420; label: "简体中文"; checkmark: true; minHeight: 44 }
            ViewerFlatRow { width: 420; iconName: "doc.text"; label: "隐私与开源许可"; disabled: true; minHeight: 44 }
            ViewerSwitchRow { width: 420; label: "连接时静音"; isOn: true }
            ViewerSwitchRow { width: 420; label: "用登录密码解锁"; isOn: false }
            ViewerPrimaryButton { width: 420; title: "打开下载页面" }
            ViewerPrimaryButton { width: 420; title: "打开下载页面"; disabled: true }
            Row {
                spacing: 12
                ViewerSecondaryButton { width: 204; title: "返回设置" }
                ViewerDangerButton { width: 204; title: "分享链接"; iconName: "xmark" }
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: root.current === "devices"
        sourceComponent: Column {
            padding: 24
            spacing: 16
            Row {
                spacing: 28
                Repeater {
                    model: ["mini", "laptop", "imac"]
                    ViewerDeviceOutlineIcon { required property string modelData; kind: modelData; size: 120; lineWidth: 2; color: ViewerPalette.accent }
                }
            }
            Row {
                spacing: 8
                Repeater {
                    model: ["mini", "laptop", "imac"]
                    ViewerProductImage { required property string modelData; kind: modelData; width: 152; height: 150 }
                }
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: root.current === "glass-over-picture"
        sourceComponent: Item {
            Rectangle {
                id: picture
                anchors.fill: parent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#3a6ea5" }
                    GradientStop { position: 0.5; color: "#f0c05a" }
                    GradientStop { position: 1; color: "#2f8f6a" }
                }
                Repeater {
                    model: 8
                    Rectangle { required property int index; x: index * 64; y: 40 + (index % 3) * 90; width: 40; height: 260; rotation: 20; color: index % 2 ? "#ffffff" : "#1c2430" }
                }
            }
            Item {
                x: 60; y: 150; width: 400; height: 56
                ViewerGlassBackground { glassOpacity: 0.4; radius: 28; behind: picture }
                Text { anchors.centerIn: parent; text: qsTr("连接时静音"); color: ViewerPalette.textPrimary; font.pixelSize: 16 }
            }
            Item {
                x: 60; y: 250; width: 180; height: 120
                ViewerGlassBackground { glassOpacity: 0.36; radius: 18; behind: picture }
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: root.current.startsWith("settings") && root.settings !== null
        sourceComponent: Item {
            Rectangle { anchors.fill: parent; color: ViewerPalette.sidebar }
            ViewerSettingsModal {
                model: root.settings
                rightToLeft: bench.language.rightToLeft
            }
        }
    }
}
