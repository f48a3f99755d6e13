import QtQuick
import QtTest
import Vantorix.Host.UI

Item {
    id: scene
    width: 300
    height: 536

    Component {
        id: fakeHost
        QtObject {
            property var calls: []
            property string formFactor: "laptop"
            property string deviceName: "书房的电脑，名字很长很长很长很长很长很长很长很长很长"
            property string statusText: "待配对"
            property color statusColor: "#a4f8d7"
            property bool isWizardMode: false
            property string currentPage: "pair"
            property var wizardStepTitles: ["设置权限", "配对设备", "完成设置"]
            property var navigationRows: [
                { page: "devices", symbol: "ipad.and.iphone", title: "已配对设备" },
                { page: "permissions", symbol: "checkmark.shield", title: "系统权限" },
                { page: "history", symbol: "clock.arrow.circlepath", title: "连接记录" },
                { page: "settings", symbol: "gearshape", title: "通用设置" }
            ]
            property var wizardStepStates: ["done", "current", "pending"]
            function artworkLayout(compact, w, h) {
                return { tileWidth: 131, tileHeight: 95, cornerRadius: 23, symbolMaxWidth: 79,
                         symbolMaxHeight: 53, glowWidth: 168, glowHeight: 112, glowStartRadius: 4,
                         glowEndRadius: 89, glowOpacity: 0.16, borderWidth: 1 }
            }
            function selectPage(page) { calls = calls.concat(["select " + page]) }
        }
    }
    Component { id: sidebar; Sidebar { height: 536 } }

    TestCase {
        name: "Sidebar"
        when: windowShown

        function test_rowsSelectPagesAndNoneIsSelectedOnThePairPage() {
            const host = createTemporaryObject(fakeHost, scene)
            const bar = createTemporaryObject(sidebar, scene, { host: host })
            for (const page of ["devices", "permissions", "history", "settings"])
                verify(!findChild(bar, "row_" + page).selected)
            mouseClick(findChild(bar, "row_history"))
            compare(host.calls, ["select history"])
            host.currentPage = "history"
            verify(findChild(bar, "row_history").selected)
            compare(findChild(bar, "wizardStep0"), null)
        }

        function test_wizardStepsReplaceTheRows() {
            const host = createTemporaryObject(fakeHost, scene, { isWizardMode: true })
            const bar = createTemporaryObject(sidebar, scene, { host: host })
            compare(findChild(bar, "row_devices"), null)
            compare(findChild(bar, "wizardStep1").state_, "current")
            compare(findChild(bar, "wizardStep2").state_, "pending")
        }

        function test_longNameStaysOnOneLineAndCollapseCloses() {
            const host = createTemporaryObject(fakeHost, scene)
            const bar = createTemporaryObject(sidebar, scene, { host: host })
            const name = findChild(bar, "deviceName")
            verify(name.truncated)
            compare(name.lineCount, 1)
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", scene)
            spy.target = bar
            spy.signalName = "closeWindow"
            mouseClick(findChild(bar, "collapseButton"))
            compare(spy.count, 1)
            compare(findChild(bar, "tile").width, 131)
        }
    }
}
