#pragma once
// RemoteVideoItem: the session screen's video canvas. It attaches a frame slot of its own to
// the session's video proxy and redraws only when the slot reports a new frame. On a GPU
// scene graph the frame's three I420 planes go to single-channel textures and one material's
// fragment shader turns them into RGB; only the software renderer converts on the CPU, straight
// to the picture's size in device pixels where that is smaller than the frame, so that the
// renderer draws the image 1:1 (again at a new size on a zoom, fill or resize).
// The picture lies where the clamped viewport transform puts it (fit or fill, zoom, pan);
// the rest of the item is left to the backdrop behind it. The item's size is reported as
// `activeViewportSize` on every change. Each new frame put on screen is counted in the source's
// DrawnFrames.

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>

#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"

namespace kx {

class RemoteVideoItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kx::RemoteVideoSource* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSizeF videoSize READ videoSize WRITE setVideoSize NOTIFY videoSizeChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(double panX READ panX WRITE setPanX NOTIFY panChanged)
    Q_PROPERTY(double panY READ panY WRITE setPanY NOTIFY panChanged)
    Q_PROPERTY(bool fillScreen READ fillScreen WRITE setFillScreen NOTIFY fillScreenChanged)
    // Where the picture is drawn, in the item's coordinates.
    Q_PROPERTY(QRectF videoRect READ videoRect NOTIFY videoRectChanged)
    Q_PROPERTY(QSizeF activeViewportSize READ activeViewportSize NOTIFY activeViewportSizeChanged)

  public:
    explicit RemoteVideoItem(QQuickItem* parent = nullptr);
    ~RemoteVideoItem() override;

    RemoteVideoSource* source() const { return source_; }
    void setSource(RemoteVideoSource* source);
    QSizeF videoSize() const { return videoSize_; }
    void setVideoSize(QSizeF size);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    double panX() const { return panX_; }
    void setPanX(double panX);
    double panY() const { return panY_; }
    void setPanY(double panY);
    bool fillScreen() const { return fillScreen_; }
    void setFillScreen(bool fill);
    QRectF videoRect() const { return videoRect_; }
    QSizeF activeViewportSize() const { return activeViewportSize_; }

    // How the last frame was drawn: "shader", "cpu" or "" before any frame.
    Q_INVOKABLE QString renderPath() const { return renderPath_; }
    // The size of the image the software renderer draws; empty on the shader path.
    Q_INVOKABLE QSize softwareImageSize() const { return softwareImageSize_; }

  signals:
    void sourceChanged();
    void videoSizeChanged();
    void zoomChanged();
    void panChanged();
    void fillScreenChanged();
    void videoRectChanged();
    void activeViewportSizeChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;
    void releaseResources() override;

  private:
    void attachSlot();
    // Counts shown_ once it is on screen for the first time.
    void countIfNew();
    void relayout();
    void reportViewportSize();

    QPointer<RemoteVideoSource> source_;
    std::shared_ptr<VideoFrameSlot> slot_;
    std::shared_ptr<DrawnFrames> drawn_;     // the source's count
    std::optional<RemoteVideoFrame> shown_;  // the frame on screen, kept for a redraw
    bool frameDue_ = false;                  // shown_ has not been uploaded yet
    bool frameNew_ = false;                  // shown_ has not been drawn yet
    QSizeF videoSize_{1920, 1080};
    double zoom_ = 1;
    double panX_ = 0;
    double panY_ = 0;
    bool fillScreen_ = false;
    QRectF videoRect_;
    QSizeF activeViewportSize_{-1, -1};
    QString renderPath_;
    QSize softwareImageSize_;
};

}  // namespace kx
