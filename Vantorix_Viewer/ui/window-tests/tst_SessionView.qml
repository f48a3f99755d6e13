import QtQuick
import QtQuick.Window
import QtTest
import Vantorix.Viewer.UI

// The session screen in the viewer window over a core on fakes: which layers show by
// liveness, their stacking, what disables local input, the microphone chip, the file picker,
// the confirmations, the quick-unlock sheet, the background and the lock overlay.
TestCase {
    id: testCase
    name: "SessionView"
    when: windowShown

    Component { id: windowComponent; ViewerWindow { model: bench.model; width: 1080; height: 700 } }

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
    // A window showing a session, live or still before its first frame.
    function open(live) {
        bench.startSession(live)
        const window = createTemporaryObject(windowComponent, testCase)
        window.show()
        window.requestActivate()
        tryVerify(() => window.visible && window.active)
        tryVerify(() => window.contentItem.width === window.width)
        waitForRendering(window.contentItem)
        tryVerify(() => find(window.contentItem, "sessionLayer").item !== null)
        return window
    }
    function part(window, name) { return find(window.contentItem, name) }
    function cleanup() {
        bench.setLocked(false)
        bench.setShowingSession(false)
    }
    readonly property var screen: bench.model.session

    function test_before_the_first_frame_the_overlay_shows_and_the_handle_does_not() {
        const window = open(false)
        verify(part(window, "sessionOverlay").visible)
        verify(part(window, "connectingCard").visible)
        verify(!part(window, "drawerHandle").visible)
        verify(!part(window, "bannerColumn").visible)
        verify(part(window, "inputLayer").inputDisabled)
        // The first frame: the overlay fades out, handle and banners appear, input is on.
        bench.setFirstFrameRecorded(true)
        bench.setRenderedAnyFrame(true)
        bench.setSessionPhase("firstFrame")
        tryVerify(() => !part(window, "sessionOverlay").visible)
        verify(part(window, "drawerHandle").visible)
        verify(part(window, "bannerColumn").visible)
        verify(!part(window, "inputLayer").inputDisabled)
    }

    function test_a_reconnecting_phase_stays_live_only_after_a_first_frame() {
        const window = open(true)
        bench.setSessionPhase("reconnecting")
        verify(screen.isSessionLive)
        bench.setFirstFrameRecorded(false)
        verify(!screen.isSessionLive)
        tryVerify(() => part(window, "sessionOverlay").visible)
        tryVerify(() => !part(window, "drawerHandle").visible)
    }

    function test_an_open_panel_stays_under_the_overlay() {
        const window = open(true)
        mouseClick(part(window, "handleButton"))
        compare(screen.activePanel, "home")
        tryVerify(() => !part(window, "drawerHandle").visible)
        bench.setSessionError("连接中断")
        tryVerify(() => part(window, "sessionOverlay").visible)
        compare(screen.activePanel, "home")
        verify(part(window, "drawer").visible)
        verify(part(window, "sessionOverlay").z > part(window, "drawer").z)
        compare(part(window, "overlayText").text, "连接中断")
        // Live again, the handle stays hidden until the panel is closed.
        bench.setSessionError("")
        tryVerify(() => !part(window, "sessionOverlay").visible)
        verify(!part(window, "drawerHandle").visible)
        mouseClick(part(window, "drawerClose"))
        compare(screen.activePanel, "")
        tryVerify(() => part(window, "drawerHandle").visible)
    }

    function test_any_dialog_or_panel_disables_input_and_closing_enables_it() {
        const window = open(true)
        const input = part(window, "inputLayer")
        for (const modal of ["disconnect", "enableMic", "quickUnlock", "quickUnlockEdit"]) {
            screen.activeModal = modal
            verify(part(window, "dialogHost").visible, modal)
            verify(input.inputDisabled, modal)
            mouseClick(find(part(window, "sessionDialog"), "closeButton"))
            compare(screen.activeModal, "", modal)
            verify(!input.inputDisabled, modal)
        }
        screen.activePanel = "display"
        verify(input.inputDisabled)
        // The drawer slides in before the dimming beside it is tapped.
        tryCompare(part(window, "drawerPanel"), "x", window.width - part(window, "drawerPanel").width)
        const dim = part(window, "dimmingArea")
        mouseClick(dim, 20, 20)
        compare(screen.activePanel, "")
        verify(!input.inputDisabled)
    }

    function test_quick_unlock_without_an_active_host_is_cleared_and_leaves_input_on() {
        const window = open(true)
        const input = part(window, "inputLayer")
        screen.activeModal = "quickUnlock"
        verify(input.inputDisabled)
        // The host goes while the sheet is open: the dialog it needs is gone with it.
        bench.setNoActiveHost()
        compare(screen.activeModal, "")
        verify(!part(window, "dialogHost").visible)
        verify(!input.inputDisabled)
        screen.activeModal = "quickUnlockEdit"
        compare(screen.activeModal, "")
        verify(!input.inputDisabled)
        // The other dialogs need no host.
        screen.activeModal = "disconnect"
        compare(screen.activeModal, "disconnect")
    }

    function test_the_overlay_covers_an_open_dialog_and_drawer() {
        const window = open(true)
        screen.activePanel = "home"
        screen.activeModal = "disconnect"
        const confirm = part(window, "confirmDisconnect")
        bench.setBusyConflict(true)
        tryVerify(() => part(window, "sessionOverlay").visible)
        verify(part(window, "sessionOverlay").z > part(window, "dialogHost").z)
        verify(part(window, "dialogHost").z > part(window, "drawer").z)
        compare(part(window, "overlayCard").title, "Mac 正在被使用")
        tryCompare(part(window, "sessionOverlay"), "opacity", 1)
        const before = bench.disconnects()
        mouseClick(confirm)
        wait(30)
        compare(bench.disconnects(), before)
        compare(screen.activeModal, "disconnect")
    }

    function test_light_backdrop_follows_reconnection_frames_and_errors_data() {
        return [
            { tag: "reconnecting over a picture", auto: true, rendered: true, error: "", light: true, alpha: 0.3 },
            { tag: "reconnecting before any picture", auto: true, rendered: false, error: "", light: true, alpha: 0.3 },
            { tag: "an error over a picture", auto: false, rendered: true, error: "失败", light: false, alpha: 0.56 },
            { tag: "first connection", auto: false, rendered: false, error: "", light: false, alpha: 0.92 },
        ]
    }
    function test_light_backdrop_follows_reconnection_frames_and_errors(row) {
        const window = open(false)
        bench.setAutoReconnecting(row.auto)
        bench.setRenderedAnyFrame(row.rendered)
        bench.setSessionError(row.error)
        compare(screen.lightBackdrop, row.light)
        const colour = part(window, "overlayBackdrop").color
        fuzzyCompare(colour.a, row.alpha, 0.01)
        if (row.light) compare(colour.r, 0)
    }

    function test_the_microphone_chip_turns_the_microphone_off() {
        const window = open(true)
        bench.setMicEnabled(true)
        const chip = part(window, "micChip")
        tryVerify(() => chip.visible && chip.width > 0)
        const before = bench.sessionCalls("setMicEnabled false")
        mouseClick(chip)
        tryVerify(() => !screen.isMicEnabled)
        tryVerify(() => bench.sessionCalls("setMicEnabled false") > before)
        verify(!part(window, "micRow").visible)
        // A panel hides the chip.
        bench.setMicEnabled(true)
        screen.activePanel = "audio"
        verify(!part(window, "micRow").visible)
    }

    function test_the_drawer_microphone_button_stays_put_while_the_content_scrolls() {
        const window = open(true)
        bench.setMicEnabled(true)
        screen.activePanel = "display"
        const panel = part(window, "drawerPanel")
        tryCompare(panel, "x", window.width - panel.width)
        const mic = part(window, "drawerMicButton")
        const scroll = part(window, "drawerScroll")
        tryVerify(() => mic.visible && mic.height >= 42)
        verify(find(scroll, "drawerMicButton") === null)
        const top = () => mic.mapToItem(window.contentItem, 0, 0).y
        const before = top()
        compare(scroll.mapToItem(window.contentItem, 0, 0).y, before + mic.height + 10)
        scroll.contentY = 60
        compare(top(), before)
        // Turned off, it leaves its place to the content.
        bench.setMicEnabled(false)
        tryVerify(() => !mic.visible)
        compare(scroll.mapToItem(window.contentItem, 0, 0).y, before)
    }

    function test_a_closing_drawer_slides_out_with_its_last_panel_whole() {
        const window = open(true)
        const drawer = part(window, "drawer")
        const drawerPanel = part(window, "drawerPanel")
        const title = part(window, "drawerTitle")
        const back = part(window, "drawerBack")
        const loader = part(window, "panelLoader")
        for (const panel of ["home", "display"]) {
            screen.activePanel = panel
            tryCompare(drawerPanel, "x", window.width - drawerPanel.width)
            const text = title.text
            const content = loader.item
            verify(text !== "" && content !== null, panel)
            mouseClick(part(window, "drawerClose"))
            compare(screen.activePanel, "", panel)
            verify(drawer.visible, panel)
            compare(title.text, text, panel)
            compare(loader.item, content, panel)
            compare(back.visible, panel !== "home", panel)
            tryVerify(() => !drawer.visible)
        }
    }

    // The file dialog's own window needs Qt.labs.folderlistmodel.
    function fileDialogCanOpen() {
        try {
            Qt.createQmlObject("import Qt.labs.folderlistmodel; FolderListModel {}", testCase).destroy()
            return true
        } catch (e) {
            return false
        }
    }

    function test_a_picked_file_goes_to_the_transfer_and_a_cancel_does_nothing() {
        const window = open(true)
        const view = part(window, "sessionLayer").item
        const picker = view.filePicker
        const opens = fileDialogCanOpen()
        if (opens) {
            screen.showFileImporter = true
            tryVerify(() => picker.visible)
        }
        picker.rejected()
        compare(screen.showFileImporter, false)
        compare(bench.pickedFile(), "")
        if (opens) {
            picker.close()
            screen.showFileImporter = true
            tryVerify(() => picker.visible)
        }
        // A file that exists (the dialog refuses to select one that does not): this test's own.
        // Without its own window the dialog keeps no selection: its handler is called as it is.
        const picked = Qt.resolvedUrl("tst_SessionView.qml").toString()
        if (opens) {
            picker.selectedFile = picked
            picker.accepted()
        } else {
            view.filePicked(picked)
        }
        compare(screen.showFileImporter, false)
        compare(bench.pickedFile(), picked.replace(/^file:\/\//, ""))
        if (opens) picker.close()
    }

    function test_confirming_the_disconnect_closes_the_dialog_before_ending_the_session() {
        const window = open(true)
        screen.activeModal = "disconnect"
        const text = part(window, "disconnectText").text
        verify(text === "将结束与「书房」的远程会话，自动释放全部按下中的按键并关闭麦克风。"
               || text === "将结束与「客厅」的远程会话，自动释放全部按下中的按键并关闭麦克风。",
               encodeURIComponent(text))
        const before = bench.disconnects()
        mouseClick(part(window, "confirmDisconnect"))
        // The dialog is gone at once; the session ends afterwards.
        compare(screen.activeModal, "")
        compare(bench.disconnects(), before)
        tryVerify(() => bench.disconnects() > before)
        tryVerify(() => !bench.model.isShowingSession)
    }

    function test_escape_and_clicks_do_not_leave_the_session() {
        const window = open(true)
        keyClick(Qt.Key_Escape)
        mouseClick(part(window, "sessionLayer"), 200, 200)
        wait(30)
        compare(bench.model.isShowingSession, true)
    }

    // The session's quick-unlock sheet: type into its field.
    function openSheet(window) {
        screen.activeModal = "quickUnlock"
        const field = part(window, "unlockPasswordField")
        verify(field.visible)
        field.forceActiveFocus()
        tryVerify(() => field.activeFocus)
        return field
    }

    function test_a_password_of_three_spaces_is_saved_as_typed() {
        const window = open(true)
        const field = openSheet(window)
        const save = part(window, "saveButton")
        verify(save.disabled)
        for (let i = 0; i < 3; ++i) keyClick(Qt.Key_Space)
        compare(field.text, "   ")
        verify(!save.disabled)
        mouseClick(save)
        tryVerify(() => bench.savedUnlockPassword() === "   ")
        tryCompare(screen, "activeModal", "")
    }

    function test_the_eye_changes_masking_and_keeps_the_text() {
        const window = open(true)
        const field = openSheet(window)
        keyClick(Qt.Key_A); keyClick(Qt.Key_B); keyClick(Qt.Key_C)
        compare(field.echoMode, TextInput.Password)
        compare(part(window, "eyeSymbol").name, "eye")
        mouseClick(part(window, "eyeButton"))
        compare(field.echoMode, TextInput.Normal)
        compare(part(window, "eyeSymbol").name, "eye.slash")
        compare(field.text, "abc")
        mouseClick(part(window, "eyeButton"))
        compare(field.echoMode, TextInput.Password)
        compare(field.text, "abc")
    }

    function test_a_lock_report_retitles_the_sheet_at_once() {
        const window = open(true)
        bench.setScreenLocked(true)
        openSheet(window)
        const save = part(window, "saveButton")
        compare(save.title, "保存并立即解锁")
        bench.setScreenLocked(false)
        compare(save.title, "保存并启用")
        // With a saved password the unlock button follows the lock the same way.
        bench.markUnlockSaved()
        screen.activeModal = ""
        bench.setScreenLocked(true)
        screen.activeModal = "quickUnlock"
        const unlock = part(window, "unlockButton")
        verify(unlock.visible)
        compare(unlock.title, "快捷解锁 Mac")
        bench.setScreenLocked(false)
        verify(!unlock.visible)
    }

    function test_a_failed_save_keeps_the_draft_and_shows_the_error() {
        const window = open(true)
        bench.setUnlockSavesFail(true)
        const field = openSheet(window)
        keyClick(Qt.Key_P); keyClick(Qt.Key_W)
        mouseClick(part(window, "eyeButton"))
        mouseClick(part(window, "saveButton"))
        tryVerify(() => part(window, "saveError").visible)
        compare(part(window, "saveError").text, "保存密码失败，请重试")
        compare(field.text, "pw")
        compare(field.echoMode, TextInput.Normal)
        compare(screen.activeModal, "quickUnlock")
        bench.setUnlockSavesFail(false)
        mouseClick(part(window, "saveButton"))
        tryVerify(() => bench.savedUnlockPassword() === "pw")
        tryCompare(screen, "activeModal", "")
    }

    function test_the_home_screen_dialog_uses_the_sheet_outside_a_session() {
        bench.setShowingSession(false)
        const window = createTemporaryObject(windowComponent, testCase)
        window.show()
        tryVerify(() => window.visible)
        bench.model.selectHost("mac-1")
        bench.model.openModal("quickUnlock")
        const save = part(window, "saveButton")
        tryVerify(() => save && save.visible)
        compare(save.title, "保存并启用")
        verify(!part(window, "cancelEditButton").visible)
        bench.model.closeModal()
    }

    function test_a_hidden_window_turns_the_microphone_off_and_releases_input() {
        const window = open(true)
        bench.setMicEnabled(true)
        const released = bench.sessionCalls("releaseAll")
        window.hide()
        tryVerify(() => !screen.isMicEnabled)
        tryVerify(() => bench.sessionCalls("releaseAll") > released)
        window.show()
        bench.setMicEnabled(true)
        const again = bench.sessionCalls("releaseAll")
        screen.windowVisibilityChanged(Window.Minimized)
        tryVerify(() => !screen.isMicEnabled)
        tryVerify(() => bench.sessionCalls("releaseAll") > again)
    }

    function test_the_canvas_reports_its_size_on_every_change() {
        const window = open(true)
        compare(bench.viewportSize(), Qt.size(1080, 700))
        window.width = 1200
        tryCompare(window.contentItem, "width", 1200)
        compare(bench.viewportSize(), Qt.size(1200, 700))
        window.height = 760
        tryCompare(window.contentItem, "height", 760)
        compare(bench.viewportSize(), Qt.size(1200, 760))
    }

    function test_the_lock_overlay_covers_the_session_screen() {
        const window = open(true)
        verify(!part(window, "inputLayer").inputDisabled)
        bench.setLocked(true)
        verify(part(window, "lockOverlay").visible)
        verify(!part(window, "sessionLayer").enabled)
        verify(part(window, "inputLayer").inputDisabled)
        mouseClick(part(window, "handleButton"))
        compare(screen.activePanel, "")
    }

    function test_the_handle_follows_a_drag_and_a_rightward_swipe_closes_the_drawer() {
        const window = open(true)
        const handle = part(window, "handleButton")
        const y0 = handle.mapToItem(window.contentItem, 0, 0).y
        const start = handle.mapToItem(window.contentItem, handle.width / 2, handle.height / 2)
        const content = window.contentItem
        mousePress(content, start.x, start.y)
        for (let i = 1; i <= 10; ++i) mouseMove(content, start.x, start.y + 10 * i)
        mouseRelease(content, start.x, start.y + 100)
        const moved = handle.mapToItem(window.contentItem, 0, 0).y - y0
        verify(moved > 80 && moved <= 100, `moved ${moved}`)
        compare(screen.activePanel, "")
        // The drawer: a swipe of 80 points to the right closes it.
        screen.activePanel = "home"
        const panel = part(window, "drawerPanel")
        tryCompare(panel, "x", window.width - panel.width)
        mouseDrag(panel, 60, 300, 80, 5)
        tryCompare(screen, "activePanel", "")
    }
}
