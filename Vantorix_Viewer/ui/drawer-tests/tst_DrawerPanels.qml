import QtQuick
import QtTest
import Vantorix.Viewer.UI

// The drawer's pieces in a drawer-sized frame over a core on fakes in a live session, with a
// stand-in for the session screen's own state: what each control changes on the screen, in the
// viewer's state and on the controller.
Item {
    id: root
    width: 400
    height: 900

TestCase {
    id: testCase
    name: "DrawerPanels"
    when: windowShown

    Component {
        id: frameComponent
        Rectangle {
            property alias screen: screenState
            property alias content: content
            property alias title: title
            property alias face: face
            property alias mic: mic
            width: 368
            height: 900
            color: "#0a1122"
            QtObject {
                id: screenState
                property string activePanel: "home"
                property string activeModal: ""
                property bool showFileImporter: false
                property string manualClipboardDraft: ""
                property string keyboardTextDraft: ""
                property bool isCompactLayout: false
            }
            DrawerTitleBlock { id: title; app: bench.app; screen: screenState; x: 20; width: 328 }
            DrawerHandleFace { id: face; app: bench.app; screen: screenState; x: 300; y: 4; compact: screenState.isCompactLayout }
            DrawerMicButton { id: mic; app: bench.app; x: 20; y: 60; width: 328 }
            DrawerContent {
                id: content
                app: bench.app
                screen: screenState
                x: 20
                y: mic.visible ? mic.y + mic.height + 10 : mic.y
                width: 328
            }
        }
    }

    function find(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = find(children[i], name)
            if (found) return found
        }
        return null
    }
    function open(panel) {
        const frame = createTemporaryObject(frameComponent, root)
        frame.screen.activePanel = panel
        waitForRendering(frame)
        return frame
    }
    function control(frame, name) {
        const item = find(frame.content, name)
        verify(item, name)
        return item
    }
    function tap(frame, name) {
        const item = control(frame, name)
        verify(item.visible, name + " visible")
        mouseClick(item)
    }
    function callsOf(prefix) {
        return bench.calls().filter(c => c.startsWith(prefix))
    }
    function init() {
        bench.reset()
    }

    // Home panel.

    function test_the_fill_tile_resets_the_zoom_stores_the_mode_and_closes_the_drawer() {
        const frame = open("home")
        bench.setZoomAndPan(2.5, 0.2, -0.1)
        compare(control(frame, "fillTile").tile.title, "铺满")
        tap(frame, "fillTile")
        compare(bench.fillScreen(), true)
        compare(bench.setting("viewer.aspectFill"), "true")
        compare(bench.zoomScale(), 1)
        compare(bench.panX(), 0)
        compare(bench.panY(), 0)
        compare(frame.screen.activePanel, "")
        compare(frame.screen.activeModal, "")
        // Opened again, the tile names the way back and is drawn active.
        frame.screen.activePanel = "home"
        waitForRendering(frame)
        const tile = control(frame, "fillTile")
        compare(tile.tile.title, "等比")
        compare(tile.tile.symbol, "arrow.down.right.and.arrow.up.left")
        verify(tile.tile.active)
    }

    function test_the_microphone_tile_asks_to_turn_on_and_turns_off_at_once() {
        const frame = open("home")
        tap(frame, "microphoneTile")
        compare(frame.screen.activePanel, "")
        compare(frame.screen.activeModal, "enableMic")
        verify(!bench.micEnabled())

        frame.screen.activeModal = ""
        frame.screen.activePanel = "home"
        bench.setMicEnabled(true)
        waitForRendering(frame)
        verify(frame.mic.visible)
        tap(frame, "microphoneTile")
        tryVerify(() => !bench.micEnabled())
        compare(frame.screen.activePanel, "home")
        compare(frame.screen.activeModal, "")
        tryVerify(() => callsOf("setMicEnabled false").length === 1)
        tryVerify(() => !frame.mic.visible)
    }

    function test_disconnect_closes_the_drawer_and_opens_its_dialog() {
        const frame = open("home")
        tap(frame, "disconnectButton")
        compare(frame.screen.activePanel, "")
        compare(frame.screen.activeModal, "disconnect")
        wait(20)
        compare(bench.calls().filter(c => c.startsWith("disconnect") || c === "cancel").length, 0)
    }

    function test_the_handle_dot_takes_the_quality_colour() {
        const frame = open("home")
        const cases = [
            { rtt: 20, loss: 0.5, color: Qt.rgba(38 / 255, 215 / 255, 156 / 255, 1), label: "网络良好" },
            { rtt: 70, loss: 0, color: Qt.rgba(245 / 255, 184 / 255, 65 / 255, 1), label: "网络一般" },
            { rtt: 200, loss: 0, color: Qt.rgba(242 / 255, 95 / 255, 92 / 255, 1), label: "网络较差" },
        ]
        for (const c of cases) {
            bench.setStats(c.rtt, c.loss)
            waitForRendering(frame)
            const dot = find(frame.face, "qualityDot")
            const image = grabImage(frame)
            const centre = dot.mapToItem(frame, dot.width / 2, dot.height / 2)
            const pixel = image.pixel(Math.round(centre.x), Math.round(centre.y))
            fuzzyCompare(pixel.r, c.color.r, 0.02, c.label)
            fuzzyCompare(pixel.g, c.color.g, 0.02, c.label)
            fuzzyCompare(pixel.b, c.color.b, 0.02, c.label)
            compare(find(frame.content, "qualityLabel").text, c.label)
        }
    }

    function test_the_home_title_and_the_rows_by_access() {
        const frame = open("home")
        compare(frame.title.text, "书房")
        bench.setGrants(false, true, true, true)
        waitForRendering(frame)
        verify(control(frame, "keyboardTile").tile.disabled)
        verify(!control(frame, "microphoneTile").tile.disabled)
        verify(control(frame, "quickUnlockRow").disabled)
        verify(!control(frame, "clipboardRow").disabled)
        compare(control(frame, "inputRow").value, "仅查看")
        // A dimmed keyboard tile does nothing.
        mouseClick(control(frame, "keyboardTile"))
        compare(frame.screen.activePanel, "home")
    }

    // Clipboard and files.

    function test_the_clipboard_draft_sends_as_typed_and_empties_at_once() {
        const frame = open("clipboard")
        const send = control(frame, "clipboardSendButton")
        verify(send.disabled)
        const editor = control(frame, "clipboardEditor")
        mouseClick(editor)
        keyClick(Qt.Key_Space)
        compare(frame.screen.manualClipboardDraft, " ")
        verify(!send.disabled)
        mouseClick(send)
        // Empty right after the tap, before the host heard of it.
        compare(frame.screen.manualClipboardDraft, "")
        compare(editor.text, "")
        verify(send.disabled)
        tryVerify(() => callsOf("clip ").length === 1)
        compare(bench.offeredClipboardText(), " ")
        tryCompare(control(frame, "clipboardNote"), "text", "已发送剪贴板文本到 Mac")
    }

    function test_the_auto_sync_switch_writes_on_every_toggle() {
        const frame = open("clipboard")
        const toggle = control(frame, "autoSyncSwitch")
        for (const expected of [true, false, true]) {
            const writes = bench.settingWrites()
            mouseClick(toggle)
            compare(toggle.isOn, expected)
            compare(bench.setting("viewer.clipAutoSync"), expected ? "true" : "false")
            compare(bench.settingWrites(), writes + 1)
            compare(bench.coordinatorAutoSync(), expected)
        }
    }

    function test_cancel_brings_the_pick_button_back_at_once() {
        const frame = open("files")
        tap(frame, "pickFileButton")
        verify(frame.screen.showFileImporter)
        bench.setFileProgress("report\u202Egnp.exe", 1, 3)
        waitForRendering(frame)
        verify(!control(frame, "pickFileButton").visible)
        compare(control(frame, "filePercent").text, "发送到 Mac · 33%")
        // Direction overrides are shown replaced, so the name cannot disguise itself.
        compare(control(frame, "fileName").text, "report\uFFFDgnp.exe")
        fuzzyCompare(control(frame, "fileBarFill").width, 328 / 3, 0.01)
        tap(frame, "cancelTransferButton")
        verify(!bench.hasFileProgress())
        verify(control(frame, "pickFileButton").visible)
        verify(!control(frame, "fileProgressBlock").visible)
    }

    // Display.

    function test_choosing_the_checked_quality_sends_again() {
        const frame = open("display")
        verify(control(frame, "qualityRow0").checkmark)
        tap(frame, "qualityRow0")
        tap(frame, "qualityRow0")
        tryVerify(() => callsOf("setVideoPrefs").length === 2)
        compare(callsOf("setVideoPrefs"), ["setVideoPrefs clarity 60", "setVideoPrefs clarity 60"])
        tap(frame, "frameRateRow0")
        tryVerify(() => callsOf("setVideoPrefs").length === 3)
        compare(callsOf("setVideoPrefs")[2], "setVideoPrefs clarity 30")
        verify(control(frame, "frameRateRow0").checkmark)
    }

    function test_an_aspect_row_also_resets_the_zoom() {
        const frame = open("display")
        for (const row of ["aspectRow0", "aspectRow1", "aspectRow1"]) {
            bench.setZoomAndPan(3, 0.3, 0.2)
            tap(frame, row)
            compare(bench.zoomScale(), 1, row)
            compare(bench.panX(), 0, row)
            compare(bench.panY(), 0, row)
            compare(bench.fillScreen(), row === "aspectRow1")
            compare(bench.setting("viewer.aspectFill"), row === "aspectRow1" ? "true" : "false")
        }
        compare(frame.screen.activePanel, "display")
    }

    function test_a_display_choice_waits_for_the_hosts_state() {
        const frame = open("display")
        verify(!find(frame.content, "displayRow0"))
        bench.setHostState([{ id: "7", width: 1920, height: 1080, primary: false },
                            { id: "1", width: 3024, height: 1964, primary: true }], "1", "installed")
        waitForRendering(frame)
        compare(control(frame, "displayRow0").label, "显示器 1 (1920×1080)")
        compare(control(frame, "displayRow1").label, "主显示器 (3024×1964)")
        verify(control(frame, "displayRow1").checkmark)
        tap(frame, "displayRow0")
        tryVerify(() => callsOf("selectDisplay").length === 1)
        compare(callsOf("selectDisplay")[0], "selectDisplay 7")
        // The check mark stays until the host says otherwise.
        verify(!control(frame, "displayRow0").checkmark)
        bench.setHostState([{ id: "7", width: 1920, height: 1080, primary: false },
                            { id: "1", width: 3024, height: 1964, primary: true }], "7", "installed")
        waitForRendering(frame)
        verify(control(frame, "displayRow0").checkmark)
        verify(!control(frame, "displayRow1").checkmark)
    }

    function test_the_zoom_slider_keeps_the_pan_within_the_picture() {
        const frame = open("display")
        const slider = control(frame, "zoomSlider")
        bench.setZoomAndPan(4, 0.9, 0.9)
        const panAtFour = bench.panX()
        // Dragging back to the start: zoom 1 leaves no room for any pan.
        mousePress(slider, slider.width - 2, slider.height / 2)
        mouseMove(slider, 1, slider.height / 2)
        mouseRelease(slider, 1, slider.height / 2)
        compare(bench.zoomScale(), 1)
        compare(bench.panX(), 0)
        compare(bench.panY(), 0)
        verify(panAtFour <= 0.9)
        compare(control(frame, "zoomHeading").text, "缩放 · 100%")
    }

    // Input and audio.

    function test_view_access_disables_the_view_only_switch() {
        const frame = open("input")
        bench.setGrants(false, true, true, true)
        waitForRendering(frame)
        const toggle = control(frame, "viewOnlySwitch")
        verify(toggle.disabled)
        mouseClick(toggle)
        verify(!bench.viewOnly())
        compare(control(frame, "inputNote").text, "已停用键鼠输入、麦克风上行、剪贴板和文件传输。")
    }

    function test_view_only_on_turns_the_microphone_off() {
        const frame = open("input")
        bench.setMicEnabled(true)
        compare(control(frame, "inputNote").text, "Mac 主控端直接透传本机鼠标、滚轮与物理键盘按键。")
        tap(frame, "viewOnlySwitch")
        verify(bench.viewOnly())
        tryVerify(() => !bench.micEnabled())
        tryVerify(() => callsOf("setMicEnabled false").length === 1)
        compare(control(frame, "inputNote").text, "已停用键鼠输入、麦克风上行、剪贴板和文件传输。")
    }

    function test_playback_off_disables_the_slider_and_keeps_the_volume() {
        const frame = open("audio")
        const slider = control(frame, "volumeSlider")
        // A drag changes the volume here and tells the host nothing.
        mousePress(slider, slider.width - 2, slider.height / 2)
        mouseMove(slider, slider.width * 0.6, slider.height / 2)
        mouseMove(slider, slider.width * 0.4, slider.height / 2)
        mouseRelease(slider, slider.width * 0.4, slider.height / 2)
        const volume = bench.volume()
        verify(volume > 0.2 && volume < 0.6, volume)
        wait(20)
        compare(callsOf("setDownlinkAudioEnabled").length, 0)

        tap(frame, "playbackSwitch")
        verify(!bench.downlinkEnabled())
        verify(!slider.enabled)
        compare(bench.volume(), volume)
        tryVerify(() => callsOf("setDownlinkAudioEnabled").length === 1)
        compare(callsOf("setDownlinkAudioEnabled")[0], "setDownlinkAudioEnabled false")
        tap(frame, "playbackSwitch")
        verify(slider.enabled)
        compare(bench.volume(), volume)
        compare(control(frame, "volumeHeading").text, "本机播放音量 · " + Math.floor(volume * 100) + "%")
    }

    function test_the_microphone_switch_asks_first_and_stays_off() {
        const frame = open("audio")
        const toggle = control(frame, "microphoneSwitch")
        mouseClick(toggle)
        compare(frame.screen.activePanel, "")
        compare(frame.screen.activeModal, "enableMic")
        verify(!toggle.isOn)
        verify(!bench.micEnabled())
        wait(20)
        compare(callsOf("setMicEnabled").length, 0)
    }

    function test_the_microphone_note_follows_the_hosts_driver() {
        const frame = open("audio")
        const hint = "在 Mac 的会议软件里选择「远程麦克风」作为输入。退到后台或断线会自动关闭。"
        const note = control(frame, "microphoneNote")
        compare(note.text, hint)
        for (const c of [["installed", true], ["missing", false], ["error", true]]) {
            bench.setHostState([], "1", c[0])
            compare(note.text === hint, c[1], c[0])
            // The missing driver's note points to the host's own installation.
            compare(note.text.indexOf("系统权限") >= 0, !c[1], c[0])
        }
    }

    // Details and keyboard.

    function test_the_keyboard_sends_two_lines_once_and_keeps_a_draft_across_closing() {
        const frame = open("keyboard")
        const send = control(frame, "keyboardSendButton")
        verify(send.disabled)
        mouseClick(control(frame, "keyboardEditor"))
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_B)
        compare(frame.screen.keyboardTextDraft, "a\nb")
        // Closing and reopening keeps the text.
        frame.screen.activePanel = ""
        waitForRendering(frame)
        frame.screen.activePanel = "keyboard"
        waitForRendering(frame)
        compare(control(frame, "keyboardEditor").text, "a\nb")
        tap(frame, "keyboardSendButton")
        compare(frame.screen.keyboardTextDraft, "")
        compare(frame.screen.activePanel, "")
        tryVerify(() => callsOf("text ").length === 1)
        wait(30)
        compare(callsOf("text "), ["text a\nb"])
    }

    function test_a_view_only_session_disables_the_keyboard_send() {
        const frame = open("keyboard")
        frame.screen.keyboardTextDraft = "x"
        waitForRendering(frame)
        verify(!control(frame, "keyboardSendButton").disabled)
        bench.setGrants(false, true, true, true)
        waitForRendering(frame)
        verify(control(frame, "keyboardSendButton").disabled)
    }

    function test_the_details_rows() {
        const frame = open("details")
        bench.setStats(70, 0)
        waitForRendering(frame)
        compare(find(find(frame.content, "detailRow0"), "detailValue").text, "一般")
        compare(find(find(frame.content, "detailRow1"), "detailValue").text, "1920 × 1080")
    }
}
}
