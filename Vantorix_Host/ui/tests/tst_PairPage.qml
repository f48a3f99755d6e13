import QtQuick
import QtTest
import Vantorix.Host.UI

Item {
    id: scene
    width: 600
    height: 480

    // Stands in for QtHostState: the properties the pages read, and a log of the calls.
    Component {
        id: fakeHost
        QtObject {
            property var calls: []
            property string pairPageState: "expired"
            property string inviteCode: "042 917"
            property string inviteLink: "vantorix://pair?v=1&i=0123456789abcdef0123456789abcdef"
            property string countdownText: "1:59 后失效"
            property string pairingErrorLine: ""
            property string expiredSubtitle: "点击下方按钮生成新的二维码与 6 位配对码。"
            property string inviteBackTitle: "上一步"
            property string pendingViewerName: "Anna 的 iPhone"
            property string pendingViewerSymbol: "iphone"
            property string sasCode: "0421"
            property string pairingAccess: "control"
            property bool pairingTrustedWithoutConfirm: false
            property bool accessibilityGranted: true
            property bool approvalPending: true
            property string approvalTitle: "允许本次连接？"
            property string approvalRequest: "「%@」请求查看这台 Mac。仅在你确认是自己发起的请求时允许。"
            property string approvalDowngradeNote: ""
            function record(call) { calls = calls.concat([call]) }
            function approvePairing() { record("approve") }
            function cancelPairing() { record("cancel") }
            function leavePairPage() { record("leave") }
            function generatePairingCode() { record("generate") }
            function setPairingAccess(v) { record("access " + v) }
            function setPairingTrustedWithoutConfirm(v) { record("trusted " + v) }
            function resolveApproval(allow) { record(allow ? "allow" : "deny") }
            function finishOnboarding() { record("finish") }
            property string successSubtitle: "「Anna」已添加到这台 Mac。"
            property string successAccess: "查看与控制"
            property string successConfirmation: "无需本机确认"
            property string successHint: "离开前请确认 Mac 已登录、保持唤醒且被控端正在运行。"
        }
    }
    Component { id: fakeDrafts; QtObject { property bool sasMatchedChecked: false } }
    Component { id: pairPage; PairPage { width: 560; height: 440 } }
    Component { id: approval; ApprovalContent { width: 410 } }
    Component { id: success; SuccessPage { width: 560; height: 440 } }
    Component { id: approvalWindow; ApprovalWindow {} }

    TestCase {
        name: "PairPage"
        when: windowShown

        function makePage(state) {
            const host = createTemporaryObject(fakeHost, scene, { pairPageState: state })
            const drafts = createTemporaryObject(fakeDrafts, scene)
            return { host: host, drafts: drafts,
                     page: createTemporaryObject(pairPage, scene, { host: host, drafts: drafts }) }
        }

        function test_confirmOnlyOnceTicked() {
            const t = makePage("confirmation")
            const confirm = findChild(t.page, "confirmButton")
            verify(confirm.disabled)
            mouseClick(confirm)
            compare(t.host.calls, [])
            mouseClick(findChild(t.page, "sasCheckBox"))
            verify(!confirm.disabled)
            verify(t.drafts.sasMatchedChecked)
            mouseClick(confirm)
            compare(t.host.calls, ["approve"])
            t.drafts.sasMatchedChecked = false
            verify(confirm.disabled)
        }

        function test_pendingConfirmationBeatsTheInvite() {
            const t = makePage("confirmation")
            verify(findChild(t.page, "sasCode") !== null)
            compare(findChild(t.page, "qrCode"), null)
            t.host.pairPageState = "invite"
            tryVerify(() => findChild(t.page, "qrCode") !== null)
            tryVerify(() => findChild(t.page, "sasCode") === null)
        }

        function test_inviteShowsCodeQrAndRefreshError() {
            const t = makePage("invite")
            const qr = findChild(t.page, "qrCode")
            tryVerify(() => qr.visible)
            compare(findChild(t.page, "inviteCode").text, "042 917")
            const error = findChild(t.page, "pairingErrorLine")
            verify(!error.visible)
            t.host.pairingErrorLine = "网络未连接，暂时不能生成配对码"
            verify(error.visible)
            mouseClick(findChild(t.page, "refreshButton"))
            mouseClick(findChild(t.page, "backButton"))
            compare(t.host.calls, ["generate", "cancel"])
        }

        function test_oversizeLinkLeavesTheCodeColumnAlone() {
            const t = makePage("invite")
            ignoreWarning(/Failed to get image from provider/)
            t.host.inviteLink = "x".repeat(3000)
            const qr = findChild(t.page, "qrCode")
            tryVerify(() => !qr.visible)
            compare(findChild(t.page, "inviteCode").text, "042 917")
        }

        function test_expiredButtons() {
            const t = makePage("expired")
            mouseClick(findChild(t.page, "cancelPairingButton"))
            mouseClick(findChild(t.page, "generateButton"))
            compare(t.host.calls, ["leave", "generate"])
        }

        function test_approvalWindowStaysOnTopAndMirrors() {
            // The host outlives its windows.
            const host = fakeHost.createObject(scene)
            const w = createTemporaryObject(approvalWindow, scene, { host: host, rightToLeft: true })
            compare(w.title, "远程连接确认")
            compare(w.width, 410)
            verify(w.flags & Qt.WindowStaysOnTopHint)
            tryVerify(() => w.height > 100)
            const content = findChild(w.contentItem, "approvalContent")
            w.visible = true
            tryCompare(content, "width", 410)
            verify(findChild(content, "denyButton").x > findChild(content, "allowButton").x)
        }

        function test_successFinishesThenCloses() {
            const host = createTemporaryObject(fakeHost, scene)
            const page = createTemporaryObject(success, scene, { host: host })
            compare(findChild(page, "confirmationValue").text, "无需本机确认")
            page.closeWindow.connect(() => host.record("close"))
            mouseClick(findChild(page, "doneButton"))
            compare(host.calls, ["finish", "close"])
        }

        function test_approvalAnswersAndMirrors() {
            const host = createTemporaryObject(fakeHost, scene)
            const content = createTemporaryObject(approval, scene, { host: host })
            const deny = findChild(content, "denyButton")
            const allow = findChild(content, "allowButton")
            verify(!findChild(content, "downgradeNote").visible)
            verify(deny.x < allow.x)
            mouseClick(allow)
            mouseClick(deny)
            compare(host.calls, ["allow", "deny"])
            content.LayoutMirroring.enabled = true
            content.LayoutMirroring.childrenInherit = true
            verify(deny.x > allow.x)
        }
    }
}
