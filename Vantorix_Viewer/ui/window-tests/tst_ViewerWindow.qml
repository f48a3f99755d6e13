import QtQuick
import QtTest
import Vantorix.Viewer.UI

// The viewer window over a core on fakes: the lock overlay above everything, the session layer
// left only by disconnecting, mirroring, minimum sizes, rows, and the add-device and rename
// forms.
TestCase {
    id: testCase
    name: "ViewerWindow"
    when: windowShown

    Component { id: windowComponent; ViewerWindow { model: bench.model } }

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
    function all(item, name, out) {
        if (!item) return out
        if (item.objectName === name) out.push(item)
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) all(children[i], name, out)
        return out
    }
    function open() {
        const window = createTemporaryObject(windowComponent, testCase)
        window.show()
        tryVerify(() => window.visible)
        return window
    }
    function cleanup() {
        bench.setLocked(false)
        bench.setShowingSession(false)
        bench.model.closeModal()
    }

    function test_locked_start_shows_only_the_overlay_with_the_password_focused() {
        bench.setLocked(true)
        const window = open()
        const lock = find(window.contentItem, "lockOverlay")
        verify(lock.visible)
        tryVerify(() => find(window.contentItem, "passwordField").activeFocus)
        verify(!find(window.contentItem, "homeView").enabled)
        // Unlocking uncovers the home screen as it was.
        const selected = bench.model.selectedName
        bench.setLocked(false)
        verify(!lock.visible)
        verify(find(window.contentItem, "homeView").enabled)
        compare(bench.model.selectedName, selected)
    }

    function test_the_overlay_covers_the_session_layer_and_stops_its_input() {
        const window = open()
        bench.setShowingSession(true)
        bench.setLocked(true)
        const session = find(window.contentItem, "sessionLayer")
        verify(session.visible)
        verify(!session.enabled)
        const before = bench.disconnects()
        const button = find(window.contentItem, "overlayCancelButton")
        mouseClick(button)
        wait(20)
        compare(bench.disconnects(), before)
        compare(bench.model.isShowingSession, true)
    }

    function test_the_session_layer_is_left_only_by_disconnecting() {
        const window = open()
        bench.setShowingSession(true)
        const session = find(window.contentItem, "sessionLayer")
        verify(session.visible)
        keyClick(Qt.Key_Escape)
        mouseClick(session, 5, 5)
        compare(bench.model.isShowingSession, true)
        verify(session.visible)
        const before = bench.disconnects()
        mouseClick(find(window.contentItem, "overlayCancelButton"))
        tryVerify(() => bench.disconnects() > before)
        tryVerify(() => !bench.model.isShowingSession)
        verify(!session.visible)
    }

    function test_closing_the_window_during_a_session_ends_it() {
        const window = open()
        const before = bench.disconnects()
        window.close()
        wait(20)
        compare(bench.disconnects(), before)  // no session: nothing to end
        window.show()
        bench.setShowingSession(true)
        window.close()
        tryVerify(() => bench.disconnects() > before)
        tryVerify(() => !bench.model.isShowingSession)
    }

    function test_minimum_sizes() {
        const window = open()
        compare(window.width, 1040)
        compare(window.height, 680)
        compare(window.minimumWidth, 880)
        compare(window.minimumHeight, 580)
        bench.setShowingSession(true)
        compare(window.minimumWidth, 1080)
        compare(window.minimumHeight, 700)
    }

    function test_a_right_to_left_language_mirrors_without_reopening() {
        const window = open()
        const list = find(window.contentItem, "listColumn")
        compare(list.mapToItem(window.contentItem, 0, 0).x, 0)
        window.rightToLeft = true
        tryVerify(() => list.mapToItem(window.contentItem, 0, 0).x > window.width / 2)
        window.rightToLeft = false
        tryVerify(() => list.mapToItem(window.contentItem, 0, 0).x === 0)
    }

    function test_only_the_selected_row_is_highlighted() {
        const window = open()
        const rows = all(window.contentItem, "rowBackground", [])
        compare(rows.length, 2)
        const highlighted = rows.filter(r => r.color.a > 0)
        compare(highlighted.length, 1)
    }

    function test_the_code_field_keeps_six_decimal_digits_and_enables_pairing() {
        const window = open()
        bench.model.beginAddDevice()
        const field = tryFind(window, "codeField")
        const button = find(window.contentItem, "codePairButton")
        field.forceActiveFocus()
        tryVerify(() => field.activeFocus)
        wait(50)
        verify(button.disabled)
        type("12 a3")
        compare(field.text, "123")
        type("45")
        verify(button.disabled)
        type("67")
        compare(field.text, "123456")
        verify(!button.disabled)
        keyClick(Qt.Key_Backspace)
        verify(button.disabled)
    }

    function test_a_blank_name_keeps_save_disabled() {
        const window = open()
        bench.model.beginRename()
        const field = tryFind(window, "renameField")
        const save = find(window.contentItem, "saveButton")
        verify(!save.disabled)
        field.forceActiveFocus()
        tryVerify(() => field.activeFocus)
        wait(50)
        field.selectAll()
        type("   ")
        verify(save.disabled)
        type("x")
        verify(!save.disabled)
    }

    function type(text) {
        for (let i = 0; i < text.length; ++i) keyClick(text[i])
    }
    function tryFind(window, name) {
        tryVerify(() => find(window.contentItem, name) !== null)
        return find(window.contentItem, name)
    }
}
