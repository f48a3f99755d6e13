import QtQuick
import QtTest
import Vantorix.Viewer.UI

// The settings modal's pages over the view-models: navigation, the language page, the
// download page's copy and link, the about page and the export.
Item {
    id: testCase
    width: 560
    height: 700

    TestCase {
        id: tests
        name: "SettingsModal"
        when: windowShown

        Component {
            id: modalComponent
            ViewerSettingsModal {
                width: 560
                height: 700
                rightToLeft: bench.language.rightToLeft
            }
        }

        function open(page, url) {
            const model = bench.newSettings(page, url || "")
            return createTemporaryObject(modalComponent, testCase, { model: model })
        }
        function textsOf(item) {
            let out = []
            if (item.text !== undefined && item.visible) out.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                if (item.children[i].visible) out = out.concat(textsOf(item.children[i]))
            return out
        }
        function cleanup() { bench.chooseLanguage("system") }
        // The shown item of that name: pages that were replaced are no longer in the tree.
        function shown(item, wanted, hidden) {
            if (item.objectName === wanted && (hidden || item.visible) && item.Window.window !== null)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = shown(item.children[i], wanted, hidden)
                if (found !== null) return found
            }
            return null
        }
        function click(modal, wanted) {
            let item = null
            tryVerify(() => (item = shown(modal, wanted)) !== null && item.width > 0, 2000, wanted)
            mouseClick(item)
        }

        function test_diagnostics_shows_only_the_back_button() {
            const modal = open("diagnostics")
            const page = findChild(modal, "page")
            verify(!page.visible)
            verify(findChild(modal, "backButton").visible)
            const back = findChild(modal, "backButton")
            // The button takes the width of its text in the language shown.
            tryVerify(() => back.width > findChild(back, "backText").implicitWidth + 14)
            click(modal, "backButton")
            compare(modal.model.subView, "main")
            verify(shown(modal, "languageRow") !== null)
        }

        function test_language_row_follows_the_system() {
            const modal = open("main")
            const row = findChild(modal, "languageRow")
            compare(findChild(row, "value").text, "跟随系统 (简体中文)")
            bench.chooseLanguage("de")
            compare(findChild(row, "value").text, "Deutsch")
        }

        function test_choosing_the_chosen_language_again_keeps_the_page_and_changes_texts() {
            const modal = open("main")
            click(modal, "languageRow")
            compare(modal.model.subView, "language")
            modal.model.languageSearch = "eng"
            const revision = bench.language.revision
            click(modal, "language:en")
            // The list is rebuilt in the new language: the new row is clicked.
            click(modal, "language:en")
            compare(bench.language.revision, revision + 2)
            compare(modal.model.subView, "language")
            compare(modal.model.languageSearch, "eng")
            compare(findChild(modal, "title").text, "Settings")
            verify(textsOf(findChild(modal, "backButton")).indexOf("Back to Settings") >= 0)
            // Back keeps the search; the row empties it.
            const back = findChild(modal, "backButton")
            // The button takes the width of its text in the language shown.
            tryVerify(() => back.width > findChild(back, "backText").implicitWidth + 14)
            click(modal, "backButton")
            compare(modal.model.subView, "main")
            compare(modal.model.languageSearch, "eng")
            click(modal, "languageRow")
            compare(modal.model.languageSearch, "")
            verify(!shown(modal, "clearButton", true).visible)
            modal.model.languageSearch = "  "
            verify(shown(modal, "clearButton", true).visible)
            const list = shown(modal, "languageList", true)
            compare(list.count, 40)
            compare(list.height, 320)
            verify(findChild(list, "scrollBar").visible)
            modal.model.languageSearch = "eng"
            tryVerify(() => list.count === 4 && list.height < 320)
            verify(!findChild(list, "scrollBar").visible)
        }

        function test_arabic_mirrors_the_modal() {
            bench.chooseLanguage("ar")
            const modal = open("main")
            verify(modal.LayoutMirroring.enabled)
            const close = findChild(modal, "closeButton")
            const card = findChild(modal, "card")
            verify(close.mapToItem(card, 0, 0).x < card.width / 2)
            bench.chooseLanguage("en")
            verify(!modal.LayoutMirroring.enabled)
            verify(close.mapToItem(card, 0, 0).x > card.width / 2)
        }

        function test_copy_puts_the_full_address_and_confirms_for_two_seconds() {
            const modal = open("hostDownload")
            const copy = findChild(modal, "copyButton")
            mouseClick(copy)
            compare(bench.clipboardText(), modal.model.downloadAddress)
            verify(modal.model.downloadAddress.startsWith("https://"))
            verify(modal.model.downloadAddress.endsWith("/download"))
            const label = findChild(copy, "actionText")
            compare(label.text, "已复制链接")
            compare(label.color, Qt.rgba(164 / 255, 248 / 255, 215 / 255, 1))
            wait(1500)
            mouseClick(copy)
            wait(1000)
            compare(label.text, "已复制链接")  // the second click restarted the two seconds
            tryCompare(label, "text", "复制下载链接", 1500)
        }

        function test_a_long_host_is_elided_in_the_middle_and_opened_in_full() {
            const url = "https://downloads.a-very-long-download-host-name-for-this-test.example.invalid/download"
            const modal = open("hostDownload", url)
            const address = findChild(modal, "address")
            compare(address.text, url.substring(8))
            verify(address.truncated)
            compare(address.elide, Text.ElideMiddle)
            const before = bench.openedURLs.length
            click(modal, "linkCard")
            click(modal, "openButton")
            compare(bench.openedURLs.length, before + 2)
            compare(bench.openedURLs[before], url)
            compare(bench.openedURLs[before + 1], url)
        }

        function test_about_page_shows_the_short_id() {
            const modal = open("main")
            click(modal, "aboutRow")
            compare(modal.model.subView, "about")
            compare(shown(modal, "deviceIdLine", true).text, "本机 ID：5f3a9c0e7b21")
            verify(shown(modal, "openSourceLine", true).text.indexOf("Qt 6") >= 0)
        }

        function test_export_of_an_empty_log_writes_the_chosen_file() {
            const modal = open("main")
            const spy = createTemporaryObject(exportSpy, testCase, { target: modal.model })
            const file = bench.temporaryFile("chosen.log")
            modal.model.exportTo(file)
            spy.wait(5000)
            compare(modal.model.exportNote, "")
            const text = bench.readFile(file)
            verify(text.startsWith("# Vantorix Diagnostic Log\n# role=viewer "), text)
            verify(text.indexOf("\n# Privacy: No screen content, input, clipboard, files, audio, secrets, or full public IPs are recorded.\n") > 0)
            verify(text.endsWith("(no diagnostic entries yet)\n"))
            verify(/^vantorix-viewer-diag-\d{8}-\d{6}\.log$/.test(modal.model.proposedExportFileName))

            modal.model.exportTo(bench.temporaryFile("missing/x.log"))
            spy.wait(5000)
            verify(modal.model.exportNote.startsWith("导出诊断日志失败："))
            verify(findChild(modal, "exportNote").visible)
        }

        function test_mute_switch_shows_and_stores_the_choice() {
            const modal = open("main")
            const row = findChild(modal, "muteRow")
            mouseClick(row)
            verify(modal.model.muteOnConnect)
            verify(row.isOn)
            verify(!bench.downlinkAudioEnabled())
            mouseClick(row)
            verify(!row.isOn)
            verify(bench.downlinkAudioEnabled())
        }

        property Component exportSpy: SignalSpy { signalName: "exportFinished" }
    }
}
