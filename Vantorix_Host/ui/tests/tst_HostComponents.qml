import QtQuick
import QtTest
import Vantorix.Host.UI

Item {
    id: scene
    width: 600
    height: 400

    Component { id: primary; HostPrimaryButton { title: "确认配对" } }
    Component { id: soft; HostSoftButton { title: "拒绝连接" } }
    Component { id: switchRow; HostMintSwitchRow { width: 400; label: "开关" } }
    Component { id: editor; HostAccessEditor { width: 400 } }
    Component { id: overlay; HostModalOverlay { title: "移除这台设备？" } }
    Component { id: tallBlock; Rectangle { width: 10; height: 900 } }
    Component { id: shortBlock; Rectangle { width: 10; height: 40 } }

    SignalSpy { id: spy }

    TestCase {
        name: "HostComponents"
        when: windowShown

        function init() { spy.clear() }

        function test_disabledButtonsIgnoreClicks_data() {
            return [{ tag: "primary", component: primary }, { tag: "soft", component: soft }]
        }
        function test_disabledButtonsIgnoreClicks(data) {
            const button = createTemporaryObject(data.component, scene, { disabled: true })
            spy.target = button
            spy.signalName = "action"
            mouseClick(button)
            compare(spy.count, 0)
            button.disabled = false
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_disabledSoftButtonIsDimmed() {
            const button = createTemporaryObject(soft, scene, { disabled: true })
            fuzzyCompare(button.opacity, 0.39, 1e-6)
        }

        function test_switchRowTogglesFromItsEmptySpace() {
            const row = createTemporaryObject(switchRow, scene)
            spy.target = row
            spy.signalName = "edited"
            const track = findChild(row, "switchTrack")
            // Between the short label and the switch.
            mouseClick(row, track.x - 40, row.height / 2)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], true)
            row.disabled = true
            mouseClick(row, track.x - 40, row.height / 2)
            compare(spy.count, 1)
        }

        function test_dimmedControlSegmentStaysSelected() {
            const e = createTemporaryObject(editor, scene,
                                            { inputPermissionGranted: false, access: "control" })
            spy.target = e
            spy.signalName = "accessEdited"
            const control = findChild(e, "controlSegment")
            verify(control.selected)
            fuzzyCompare(control.opacity, 0.39, 1e-6)
            verify(findChild(e, "accessibilityNote").visible)
            mouseClick(control)
            compare(spy.count, 0)
            verify(control.selected)
            mouseClick(findChild(e, "viewSegment"))
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "view")
        }

        function test_footnoteFollowsTheSwitch() {
            const e = createTemporaryObject(editor, scene)
            const note = findChild(e, "trustFootnote")
            compare(note.text, "每次连接都要在这台 Mac 上点按「允许」。")
            e.trustedWithoutConfirm = true
            compare(note.text, "只对你自己的可信设备开启。即使人不在 Mac 旁，它也能连接。")
        }

        function test_backdropAndCloseCallCloseOnce() {
            const o = createTemporaryObject(overlay, scene)
            createTemporaryObject(shortBlock, o.contentItem)
            spy.target = o
            spy.signalName = "close"
            mouseClick(o, 5, 5)
            compare(spy.count, 1)
            mouseClick(findChild(o, "closeButton"))
            compare(spy.count, 2)
            const panel = findChild(o, "panel")
            mouseClick(panel, panel.width / 2, panel.height - 10)
            compare(spy.count, 2)
        }

        function test_tallContentScrolls() {
            const o = createTemporaryObject(overlay, scene)
            createTemporaryObject(shortBlock, o.contentItem)
            tryCompare(o.contentItem, "implicitHeight", 40)
            verify(!o.scrolls)
            const tall = createTemporaryObject(overlay, scene)
            createTemporaryObject(tallBlock, tall.contentItem)
            tryVerify(() => tall.scrolls)
            verify(findChild(tall, "panel").height <= scene.height - 32)
        }
    }
}
