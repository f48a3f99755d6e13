import QtQuick
import QtTest
import Vantorix.Viewer.UI

// The video canvas: frames pushed into the session's proxy are drawn in the rectangle the
// clamped viewport transform gives, with the backdrop beside them; on a GPU scene graph by the
// planes' shader, on the software renderer by the CPU conversion.
Item {
    id: testCase
    width: 600
    height: 500

    TestCase {
        id: tests
        name: "RemoteVideo"
        when: windowShown

        Component {
            id: canvas
            Rectangle {
                property alias video: video
                width: 400; height: 300
                color: "#123456"  // the screen's backdrop
                RemoteVideoItem {
                    id: video
                    anchors.fill: parent
                    source: videoBench.source
                    videoSize: Qt.size(160, 90)
                }
            }
        }

        function expectedPath(item) {
            return item.GraphicsInfo.api === GraphicsInfo.Software ? "cpu" : "shader"
        }

        function near(colour, r, g, b) {
            return Math.abs(colour.r - r) < 0.03 && Math.abs(colour.g - g) < 0.03
                && Math.abs(colour.b - b) < 0.03
        }

        function showFrame(host, colour) {
            videoBench.pushFrame(160, 90, colour)
            waitForRendering(host.video)
            return grabImage(host)
        }

        function test_a_red_frame_fills_the_fitted_rectangle_beside_the_backdrop() {
            const host = createTemporaryObject(canvas, testCase)
            compare(host.video.videoRect, Qt.rect(0, 37.5, 400, 225))
            const image = showFrame(host, "#ff0000")
            compare(host.video.renderPath(), expectedPath(host))
            for (const [x, y] of [[200, 150], [3, 41], [396, 259]])
                verify(near(image.pixel(x, y), 1, 0, 0), `red at ${x},${y}: ${image.pixel(x, y)}`)
            for (const [x, y] of [[200, 20], [5, 33], [395, 266]])
                verify(near(image.pixel(x, y), 0x12 / 255, 0x34 / 255, 0x56 / 255),
                       `backdrop at ${x},${y}: ${image.pixel(x, y)}`)
        }

        function test_the_top_row_is_drawn_at_the_top() {
            const host = createTemporaryObject(canvas, testCase)
            videoBench.pushFrame(160, 88, "#ff0000", "#0000ff")
            waitForRendering(host.video)
            const image = grabImage(host)
            verify(near(image.pixel(200, 60), 1, 0, 0), `top red: ${image.pixel(200, 60)}`)
            verify(near(image.pixel(200, 240), 0, 0, 1), `bottom blue: ${image.pixel(200, 240)}`)
        }

        function test_a_faded_canvas_lets_the_backdrop_through() {
            const host = createTemporaryObject(canvas, testCase)
            host.video.opacity = 0.5
            const image = showFrame(host, "#ff0000")
            verify(near(image.pixel(200, 150), 0.5 + 0.5 * 0x12 / 255, 0.5 * 0x34 / 255,
                        0.5 * 0x56 / 255), `mixed: ${image.pixel(200, 150)}`)
        }

        function test_each_new_frame_is_drawn_and_counted_once() {
            const host = createTemporaryObject(canvas, testCase)
            const before = videoBench.source.drawnFrameCount()
            showFrame(host, "#ff0000")
            const image = showFrame(host, "#0000ff")
            verify(near(image.pixel(200, 150), 0, 0, 1), `blue: ${image.pixel(200, 150)}`)
            compare(videoBench.source.drawnFrameCount() - before, 2)
            // A redraw of the same frame is no new frame.
            host.video.zoom = 2
            waitForRendering(host.video)
            grabImage(host)
            compare(videoBench.source.drawnFrameCount() - before, 2)
        }

        // A frame larger than its picture: the software renderer's image is converted at the
        // picture's size and again at a new size without a new frame, never above the frame's.
        function test_a_large_frame_is_drawn_at_the_size_of_its_picture() {
            const host = createTemporaryObject(canvas, testCase)
            host.video.videoSize = Qt.size(800, 450)
            const before = videoBench.source.drawnFrameCount()
            videoBench.pushFrame(800, 450, "#ff0000", "#0000ff")
            const cases = [
                { width: 400, zoom: 1, image: Qt.size(400, 225), red: [200, 60], blue: [200, 240] },
                { width: 200, zoom: 1, image: Qt.size(200, 113), red: [100, 110], blue: [100, 190] },
                { width: 400, zoom: 3, image: Qt.size(800, 450), red: [200, 10], blue: [200, 290] },
            ]
            for (const c of cases) {
                host.width = c.width
                host.video.zoom = c.zoom
                waitForRendering(host.video)
                const image = grabImage(host)
                const [rx, ry] = c.red
                const [bx, by] = c.blue
                verify(near(image.pixel(rx, ry), 1, 0, 0), `red at ${c.red}: ${image.pixel(rx, ry)}`)
                verify(near(image.pixel(bx, by), 0, 0, 1), `blue at ${c.blue}: ${image.pixel(bx, by)}`)
                if (host.video.renderPath() === "cpu")
                    compare(host.video.softwareImageSize(), c.image)
            }
            compare(videoBench.source.drawnFrameCount() - before, 1)
        }

        function test_zoom_and_pan_are_clamped_and_fill_covers_the_canvas() {
            const host = createTemporaryObject(canvas, testCase)
            host.video.zoom = 6  // drawn at 4
            host.video.panX = 10000
            host.video.panY = -10000
            // 1600 × 900 with its left and bottom edges on the canvas's.
            compare(host.video.videoRect, Qt.rect(0, -600, 1600, 900))
            compare(host.video.zoom, 6)
            host.video.zoom = 0.5
            host.video.panX = 0
            host.video.panY = 0
            host.video.fillScreen = true
            compare(host.video.videoRect, Qt.rect(-66.6666666666667, 0, 533.333333333333, 300))
            const image = showFrame(host, "#00ff00")
            verify(near(image.pixel(2, 2), 0, 1, 0), `green: ${image.pixel(2, 2)}`)
            host.video.videoSize = Qt.size(0, 0)  // unknown: laid out as 1920 × 1080
            compare(host.video.videoRect, Qt.rect(-66.6666666666667, 0, 533.333333333333, 300))
        }

        function test_every_size_change_reports_the_viewport_size() {
            const host = createTemporaryObject(canvas, testCase)
            compare(host.video.activeViewportSize, Qt.size(400, 300))
            const spy = createTemporaryObject(signalSpy, testCase,
                                              { target: host.video, signalName: "activeViewportSizeChanged" })
            host.width = 500
            host.height = 320
            compare(spy.count, 2)
            compare(host.video.activeViewportSize, Qt.size(500, 320))
            host.width = 500
            compare(spy.count, 2)
            compare(host.video.videoRect, Qt.rect(0, (320 - 281.25) / 2, 500, 281.25))
        }

        Component { id: signalSpy; SignalSpy {} }
    }
}
