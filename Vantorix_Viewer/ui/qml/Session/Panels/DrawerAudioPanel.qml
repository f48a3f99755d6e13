import QtQuick
import Vantorix.Viewer.UI
import "ScreenChange.js" as ScreenChange

// The audio panel: the host's sound here with its local volume, and this computer's
// microphone to the host.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "audioPanel"
    spacing: 8

    DrawerSectionHeader { text: "Mac → 本机" }
    ViewerSwitchRow {
        objectName: "playbackSwitch"
        width: root.width
        iconName: "speaker.wave.2"
        label: "播放 Mac 系统声音"
        isOn: root.drawer.downlinkAudioEnabled
        onSwitched: (value) => root.drawer.setPlayback(value)
    }
    DrawerNote {
        objectName: "volumeHeading"
        text: root.drawer.volumeHeading
    }
    DrawerSlider {
        objectName: "volumeSlider"
        width: root.width
        from: 0
        to: 1
        enabled: root.drawer.downlinkAudioEnabled
        value: root.drawer.downlinkVolume
        onMoved: root.drawer.setVolume(value)
    }
    DrawerSectionHeader { text: "本机 → Mac" }
    ViewerSwitchRow {
        objectName: "microphoneSwitch"
        width: root.width
        iconName: "mic"
        label: "传送本机麦克风"
        isOn: root.drawer.isMicEnabled
        disabled: root.drawer.microphoneSwitchDisabled
        onSwitched: (value) => ScreenChange.apply(root.screen, root.drawer.setMicrophoneSwitch(value))
    }
    DrawerNote {
        objectName: "microphoneNote"
        text: root.drawer.microphoneNote
    }
}
