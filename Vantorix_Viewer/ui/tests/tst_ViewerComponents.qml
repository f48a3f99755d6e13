import QtQuick
import QtTest
import Vantorix.Viewer.UI

// What the components decide themselves: disabled rows, the switch, the disabled primary
// button's colours, the dark modal's scrolling, size and taps, lookups and the glass.
Item {
    id: testCase
    width: 600
    height: 700

    TestCase {
        id: tests
        name: "ViewerComponents"
        when: windowShown

        Component { id: flatRow; ViewerFlatRow { width: 300; label: "语言"; minHeight: 50 } }
        Component {
            id: switchRow
            ViewerSwitchRow {
                width: 300
                label: "连接时静音"
                onSwitched: value => isOn = value
            }
        }
        Component { id: primary; ViewerPrimaryButton { width: 200; title: "打开下载页面" } }
        Component {
            id: modal
            Item {
                id: hostItem
                property alias modal: m
                property int closes: 0
                property real contentHeight: 100
                ViewerDarkModal {
                    id: m
                    title: "设置"
                    onClose: parent.closes += 1
                    Rectangle { objectName: "body"; width: 10; height: hostItem.contentHeight; color: "#345" }
                }
            }
        }
        Component {
            id: glassOverPicture
            Item {
                width: 300; height: 200
                property alias glass: glass
                Rectangle {
                    id: picture
                    anchors.fill: parent
                    Repeater {
                        model: 15
                        Rectangle { required property int index; x: index * 20; width: 10; height: 200; color: "black" }
                    }
                }
                Item {
                    x: 50; y: 50; width: 200; height: 100
                    ViewerGlassBackground { id: glass; glassOpacity: 0.36; radius: 20; behind: picture }
                }
            }
        }
        Component {
            id: glassOverButton
            Item {
                width: 200; height: 100
                property int taps: 0
                MouseArea { anchors.fill: parent; onClicked: parent.taps += 1 }
                Item {
                    anchors.fill: parent
                    ViewerGlassBackground { glassOpacity: 0.36; radius: 20 }
                }
            }
        }

        function cleanup() { bench.chooseLanguage("system") }

        function test_disabled_rows_do_nothing() {
            const row = createTemporaryObject(flatRow, testCase, { disabled: true })
            const spy = createTemporaryObject(signalSpyComponent, testCase, { target: row, signalName: "clicked" })
            compare(row.opacity, 0.4)
            mouseClick(row)
            compare(spy.count, 0)
            compare(findChild(row, "rowHighlight").opacity, 0)

            const sw = createTemporaryObject(switchRow, testCase, { disabled: true, isOn: false })
            compare(sw.opacity, 0.4)
            mouseClick(sw)
            compare(sw.isOn, false)
        }

        function test_enabled_row_runs_its_action_once() {
            const row = createTemporaryObject(flatRow, testCase)
            const spy = createTemporaryObject(signalSpyComponent, testCase, { target: row, signalName: "clicked" })
            compare(row.opacity, 1)
            mouseClick(row)
            compare(spy.count, 1)
        }

        function test_switch_twice_returns_and_knob_slides() {
            const sw = createTemporaryObject(switchRow, testCase, { isOn: false })
            const knob = findChild(sw, "knob")
            mouseClick(sw)
            compare(sw.isOn, true)
            tryCompare(knob, "x", 23)
            mouseClick(sw)
            compare(sw.isOn, false)
            tryCompare(knob, "x", 3)
        }

        function test_disabled_primary_button_is_grey_and_ignores_presses() {
            const button = createTemporaryObject(primary, testCase, { disabled: true })
            const spy = createTemporaryObject(signalSpyComponent, testCase, { target: button, signalName: "clicked" })
            waitForRendering(button)
            const image = grabImage(button)
            const fill = image.pixel(6, button.height / 2)
            fuzzyCompare(fill.r * 255, 38, 2)
            fuzzyCompare(fill.g * 255, 45, 2)
            fuzzyCompare(fill.b * 255, 53, 2)
            compare(findChild(button, "title").color, Qt.rgba(142 / 255, 151 / 255, 164 / 255, 1))
            mousePress(button)
            compare(button.scale, 1)
            mouseRelease(button)
            compare(spy.count, 0)
        }

        function test_modal_scrolls_only_when_taller_and_keeps_its_width() {
            const host = createTemporaryObject(modal, testCase, { width: 600, height: 700 })
            const card = findChild(host.modal, "card")
            const flick = findChild(host.modal, "contentFlick")
            compare(card.width, 420)
            verify(!host.modal.scrolls)
            verify(!flick.interactive)
            host.contentHeight = 2000
            tryVerify(() => host.modal.scrolls)
            verify(flick.interactive)
            verify(card.height <= 700 - 32)
            mouseDrag(flick, 20, flick.height - 10, 0, -200)
            tryVerify(() => flick.contentY > 0)

            host.width = 400
            compare(card.width, 364)
            compare(card.x, 18)
        }

        function test_scrim_closes_once_card_never() {
            const host = createTemporaryObject(modal, testCase, { width: 600, height: 700 })
            const card = findChild(host.modal, "card")
            mouseClick(card, 40, card.height - 8)
            mouseClick(card, card.width / 2, 12)
            compare(host.closes, 0)
            mouseClick(host.modal, 5, 5)
            compare(host.closes, 1)
            mouseClick(host.modal, 9, 350)  // the side margin
            compare(host.closes, 2)
            mouseClick(findChild(host.modal, "closeButton"))
            compare(host.closes, 3)
        }

        function test_a_key_without_translation_shows_the_key() {
            bench.chooseLanguage("en")
            const known = createTemporaryObject(flatRow, testCase)
            compare(findChild(known, "label").text, "Language")
            const unknown = createTemporaryObject(flatRow, testCase, { label: "没有译文的键" })
            compare(findChild(unknown, "label").text, "没有译文的键")
        }

        function test_glass_passes_taps_to_what_it_decorates() {
            const host = createTemporaryObject(glassOverButton, testCase)
            mouseClick(host, 100, 50)
            compare(host.taps, 1)
            compare(findChild(host, "tint").opacity, 0.28)
            verify(!findChild(host, "blur").active)  // nothing behind it to blur
        }

        function test_glass_blurs_what_lies_behind_only_on_a_gpu() {
            const host = createTemporaryObject(glassOverPicture, testCase)
            const blur = findChild(host, "blur")
            compare(findChild(host, "tint").opacity, 0.28)
            if (host.GraphicsInfo.api === GraphicsInfo.Software) {
                verify(!blur.active)
                return
            }
            verify(blur.active)
            fuzzyCompare(blur.opacity, 0.48, 1e-9)
            // Behind the glass the black and white stripes run into each other: under the tint
            // alone black would stay below 0.01 and white above 0.72.
            waitForRendering(host)
            const image = grabImage(host)
            let darkest = 1, lightest = 0
            for (let x = 60; x < 240; x += 3) {
                const red = image.pixel(x, 100).r
                darkest = Math.min(darkest, red)
                lightest = Math.max(lightest, red)
            }
            verify(darkest > 0.08, darkest)
            verify(lightest < 0.68, lightest)
        }

        property Component signalSpyComponent: SignalSpy {}
    }
}
