/*
 * Draws the newest frame of a video source, through three plane textures and a shader on OpenGL,
 * or through a converted image otherwise. The source's frames go into a slot whose handler queues
 * a repaint, and updatePaintNode takes the frame out and keeps it in shown_, so that it can be
 * drawn again after a resize or a lost scene graph. frameDue_ says that the kept frame must still
 * be uploaded or converted, while frameNew_ says that it has not been counted as drawn. The layout
 * properties and the item's size feed relayout, which works out videoRect_, the rectangle both
 * paths draw into.
 */
#include "Vantorix_Viewer/ui/RemoteVideoItem.hpp"

#include <QtQuick/qsgtexture_platform.h>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "KXMedia/I420Planes.hpp"
#include "input/ViewportTransform.hpp"

namespace kx {

namespace {

// The three planes' textures, sampled by the fragment shader at bindings 1, 2 and 3.
class PlanarVideoMaterial final : public QSGMaterial {
  public:
    // The picture is drawn as opaque, so the renderer need not blend it with what lies beneath.
    PlanarVideoMaterial() { setFlag(QSGMaterial::Blending, false); }
    QSGMaterialType* type() const override {
        // One static object serves all instances; the scene graph uses its address to tell that
        // materials share a shader.
        static QSGMaterialType type;
        return &type;
    }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    // The renderer compares materials of the same type, which makes the cast valid. Equal means
    // the same three texture pointers; the order is otherwise arbitrary and serves batching.
    int compare(const QSGMaterial* other) const override {
        const auto* o = static_cast<const PlanarVideoMaterial*>(other);
        return std::memcmp(planes.data(), o->planes.data(), sizeof(planes));
    }

    // Borrowed from the node's wrapped_ array. They must be replaced whenever a wrapper is, or the
    // shader would sample a deleted texture.
    std::array<QSGTexture*, 3> planes{};
};

class PlanarVideoShader final : public QSGMaterialShader {
  public:
    PlanarVideoShader() {
        setShaderFileName(VertexStage, QStringLiteral(":/kx/shaders/planarvideo.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/kx/shaders/planarvideo.frag.qsb"));
    }
    // Writes only the dirty parts. The offsets must match the shaders' uniform block: a matrix of
    // 16 floats in bytes 0 to 63, then the opacity in bytes 64 to 67.
    bool updateUniformData(RenderState& state, QSGMaterial*, QSGMaterial*) override {
        QByteArray* buffer = state.uniformData();
        bool changed = false;
        if (state.isMatrixDirty()) {
            const QMatrix4x4 m = state.combinedMatrix();
            std::memcpy(buffer->data(), m.constData(), 64);
            changed = true;
        }
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            std::memcpy(buffer->data() + 64, &opacity, 4);
            changed = true;
        }
        return changed;
    }
    void updateSampledImage(RenderState&, int binding, QSGTexture** texture, QSGMaterial* material,
                            QSGMaterial*) override {
        // Bindings 1, 2 and 3 map to planes 0, 1 and 2, in the order Y, U, V.
        if (binding < 1 || binding > 3) return;
        *texture = static_cast<PlanarVideoMaterial*>(material)->planes[binding - 1];
    }
};

QSGMaterialShader* PlanarVideoMaterial::createShader(QSGRendererInterface::RenderMode) const {
    return new PlanarVideoShader;
}

// A borrowed view of one plane, valid while the frame buffer lives. The stride is in bytes and may
// exceed the width.
struct PlaneView {
    const std::uint8_t* data;
    int stride;
    QSize size;
};

// The shader path on OpenGL: one single-channel texture per plane, written straight from the
// decoder's memory (the driver copies it before glTexSubImage2D returns, so the frame may go
// as soon as the upload is done).
class PlanarVideoNode final : public QSGGeometryNode {
  public:
    // Four vertices drawn as a strip make the rectangle. Geometry and material are members, so the
    // node is not given ownership flags that would make it delete them.
    PlanarVideoNode() : geometry_(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4) {
        geometry_.setDrawingMode(QSGGeometry::DrawTriangleStrip);
        setGeometry(&geometry_);
        setMaterial(&material_);
    }
    ~PlanarVideoNode() override { dropTextures(QOpenGLContext::currentContext()); }

    // False when the frame could not be uploaded (no current context).
    bool upload(QQuickWindow* window, const I420FrameBuffer& frame) {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context) return false;
        QOpenGLFunctions* gl = context->functions();
        const int w = frame.width();
        const int h = frame.height();
        // Chroma planes have half the size, rounded up so that an odd last column or row keeps its
        // sample: 1919 by 1079 gives 960 by 540.
        const QSize chroma((w + 1) / 2, (h + 1) / 2);
        const std::array<PlaneView, 3> planes{{{frame.dataY(), frame.strideY(), QSize(w, h)},
                                               {frame.dataU(), frame.strideU(), chroma},
                                               {frame.dataV(), frame.strideV(), chroma}}};
        const bool es = context->isOpenGLES();
        const int major = context->format().majorVersion();
        // OpenGL ES 2 has no row length setting for uploads, so there the padded rows are sent one
        // at a time.
        const bool rowLength = !es || major >= 3;
        // Where single-channel red textures are missing, luminance is used. It puts the value in
        // the red channel too, so sampling red works with both.
        const bool red = major >= 3 || context->hasExtension("GL_ARB_texture_rg") ||
                         context->hasExtension("GL_EXT_texture_rg");
        const GLenum format = red ? 0x1903 /* GL_RED */ : GL_LUMINANCE;
        // Sized GL_R8 where it exists; unsized GL_RED on OpenGL ES 2 with the extension.
        const GLint internal =
            red ? (es && major < 3 ? GLint{0x1903} : GLint{0x8229} /* GL_R8 */) : GL_LUMINANCE;

        // The context is shared with Qt's renderer, so the texture binding and unpack settings
        // changed below are saved here and restored after the loop.
        GLint previousBinding = 0;
        GLint previousAlignment = 4;
        GLint previousRowLength = 0;
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousBinding);
        gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        if (rowLength) gl->glGetIntegerv(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, &previousRowLength);
        // Rows may start at any byte. With an alignment of 4, a stride of 961 would be read as 964
        // and the picture would come out skewed.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        bool recreated = false;
        for (std::size_t i = 0; i < 3; ++i) {
            const PlaneView& p = planes[i];
            // Storage is made again only when the plane's size changes; otherwise the upload
            // overwrites the existing texture. Each plane is checked by itself.
            if (!textures_[i] || sizes_[i] != p.size) {
                if (!textures_[i]) gl->glGenTextures(1, &textures_[i]);
                gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
                gl->glTexImage2D(GL_TEXTURE_2D, 0, internal, p.size.width(), p.size.height(), 0,
                                 format, GL_UNSIGNED_BYTE, nullptr);
                sizes_[i] = p.size;
                // The wrapper carries the size, so a new size needs a new wrapper even though the
                // GL texture name stays. It does not own that name; dropTextures deletes it.
                wrapped_[i].reset(
                    QNativeInterface::QSGOpenGLTexture::fromNative(textures_[i], window, p.size));
                wrapped_[i]->setFiltering(QSGTexture::Linear);
                // Clamping keeps linear filtering at the border from mixing in pixels of the
                // opposite edge.
                wrapped_[i]->setHorizontalWrapMode(QSGTexture::ClampToEdge);
                wrapped_[i]->setVerticalWrapMode(QSGTexture::ClampToEdge);
                // The reset above destroyed the previous wrapper, so the material's pointer has to
                // be replaced along with it.
                material_.planes[i] = wrapped_[i].get();
                recreated = true;
            } else {
                gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
            }
            if (rowLength) {
                // Row length is counted in pixels. With one byte per pixel, the stride in bytes is
                // the same number.
                gl->glPixelStorei(0x0CF2, p.stride);
                gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.size.width(), p.size.height(), format,
                                    GL_UNSIGNED_BYTE, p.data);
            } else {
                for (int row = 0; row < p.size.height(); ++row)
                    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, p.size.width(), 1, format,
                                        GL_UNSIGNED_BYTE,
                                        p.data + static_cast<std::ptrdiff_t>(row) * p.stride);
            }
        }
        if (rowLength) gl->glPixelStorei(0x0CF2, previousRowLength);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        gl->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousBinding));
        markDirty(recreated ? QSGNode::DirtyMaterial | QSGNode::DirtyGeometry
                            : QSGNode::DirtyMaterial);
        return true;
    }

    // Stays true when a later upload fails, so the previous picture remains on screen; false means
    // that no upload has ever succeeded.
    bool hasPicture() const { return textures_[0] != 0; }

    void setRect(const QRectF& rect) {
        QSGGeometry::updateTexturedRectGeometry(&geometry_, rect, QRectF(0, 0, 1, 1));
        markDirty(QSGNode::DirtyGeometry);
    }

  private:
    void dropTextures(QOpenGLContext* context) {
        // The wrappers refer to the textures, so they go before the textures are deleted.
        for (auto& w : wrapped_) w.reset();
        // Without a current context the textures go with the context itself.
        if (context) {
            for (GLuint& t : textures_)
                if (t) context->functions()->glDeleteTextures(1, &t);
        }
        textures_ = {};
    }

    QSGGeometry geometry_;
    PlanarVideoMaterial material_;
    std::array<GLuint, 3> textures_{};
    std::array<QSize, 3> sizes_{};
    std::array<std::unique_ptr<QSGTexture>, 3> wrapped_{};
};

// Any graphics API other than OpenGL takes the image path, not just the software renderer.
bool onOpenGL(QQuickWindow* window) {
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
}

// The size the software renderer's image is made at for a picture drawn at `drawn` device
// pixels: that size where it is smaller than the frame (the renderer then draws it 1:1), the
// frame's own size on a side drawn at or above it (the renderer scales it up).
QSize imageSize(const I420FrameBuffer& frame, QSize drawn) {
    // Each side is clamped separately. For a 1920 by 1080 frame, 960 by 540 stays as it is, 2560
    // by 540 becomes 1920 by 540, and a zero side becomes 1. The frame's sides must be positive,
    // which usable ensures.
    return QSize(std::clamp(drawn.width(), 1, frame.width()),
                 std::clamp(drawn.height(), 1, frame.height()));
}

QImage convertedImage(const I420FrameBuffer& frame, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    // A null image means that the allocation failed; the caller tests for it, and for the null
    // image returned when scaling fails.
    if (image.isNull()) return image;
    const auto bytesPerLine = static_cast<std::size_t>(image.bytesPerLine());
    if (size == QSize(frame.width(), frame.height()))
        convertI420ToBGRA(frame, image.bits(), bytesPerLine);
    else if (!convertI420ToBGRAScaled(frame, size.width(), size.height(), image.bits(),
                                      bytesPerLine))
        return QImage();
    return image;
}

// A frame is usable when its buffer is there and matches its stated size.
bool usable(const std::optional<RemoteVideoFrame>& frame) {
    return frame && frame->buffer && frame->buffer->width() > 0 && frame->buffer->height() > 0;
}

}  // namespace

RemoteVideoItem::RemoteVideoItem(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag Qt Quick never calls updatePaintNode.
    setFlag(ItemHasContents, true);
    // A zoomed, panned or filling picture can reach beyond the item's bounds and must be cut
    // there.
    setClip(true);
    // Ensures that slot_ is never null; the destructor and updatePaintNode use it without a check.
    attachSlot();
}

RemoteVideoItem::~RemoteVideoItem() {
    // Waits for a notification in progress on the engine's thread; none starts afterwards.
    slot_->setNewFrameHandler(nullptr);
}

void RemoteVideoItem::attachSlot() {
    if (slot_) slot_->setNewFrameHandler(nullptr);
    // A fresh slot per source: a proxy left behind keeps only a slot nobody reads.
    slot_ = std::make_shared<VideoFrameSlot>();
    // The handler runs on the thread that delivers frames, while update belongs to the item's
    // thread, hence the queued call. With this item as its context, a call still queued is
    // discarded when the item is destroyed.
    slot_->setNewFrameHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    });
    drawn_ = source_ ? source_->drawnFrames() : nullptr;
    // Comes last, so the slot already has its handler when the first frame arrives. shown_ is left
    // alone, and the last picture stays until the new source delivers a usable one.
    if (source_ && source_->proxy()) source_->proxy()->setTarget(slot_);
}

void RemoteVideoItem::countIfNew() {
    // A frame still due keeps its frameNew_ mark and is counted after a later successful draw.
    // Clearing the mark on success keeps redraws of the same frame, for example after a resize,
    // from counting again.
    if (!frameDue_ && std::exchange(frameNew_, false) && drawn_) drawn_->count();
}

void RemoteVideoItem::setSource(RemoteVideoSource* source) {
    if (source_ == source) return;
    // Must be set before attachSlot, which reads the counter and the proxy from it.
    source_ = source;
    attachSlot();
    emit sourceChanged();
}

void RemoteVideoItem::setVideoSize(QSizeF size) {
    if (videoSize_ == size) return;
    videoSize_ = size;
    emit videoSizeChanged();
    relayout();
}

void RemoteVideoItem::setZoom(double zoom) {
    if (zoom_ == zoom) return;
    zoom_ = zoom;
    emit zoomChanged();
    relayout();
}

void RemoteVideoItem::setPanX(double panX) {
    if (panX_ == panX) return;
    panX_ = panX;
    // Both pan axes share this signal, so a handler has to read both values.
    emit panChanged();
    relayout();
}

void RemoteVideoItem::setPanY(double panY) {
    if (panY_ == panY) return;
    panY_ = panY;
    emit panChanged();
    relayout();
}

void RemoteVideoItem::setFillScreen(bool fill) {
    if (fillScreen_ == fill) return;
    fillScreen_ = fill;
    emit fillScreenChanged();
    relayout();
}

void RemoteVideoItem::relayout() {
    // A remote size without two positive sides is laid out as 1920 × 1080.
    const bool known = videoSize_.width() > 0 && videoSize_.height() > 0;
    const double vw = known ? videoSize_.width() : 1920;
    const double vh = known ? videoSize_.height() : 1080;
    const ViewportTransform transform(width(), height(), vw, vh, zoom_, panX_, panY_, fillScreen_);
    const ViewRect r = transform.videoRect();
    const QRectF rect(r.x, r.y, r.width, r.height);
    // A change that leaves the rectangle as it was causes neither a signal nor a repaint.
    if (rect == videoRect_) return;
    videoRect_ = rect;
    emit videoRectChanged();
    // The new rectangle reaches the scene graph in the next updatePaintNode, which sets it on the
    // node.
    update();
}

void RemoteVideoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size()) return;
    relayout();
    // Sizes during construction are provisional; componentComplete sends the first report.
    if (isComponentComplete()) reportViewportSize();
}

void RemoteVideoItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // The software renderer's image is made at the picture's size in device pixels.
    if (change == ItemDevicePixelRatioHasChanged) update();
}

void RemoteVideoItem::componentComplete() {
    QQuickItem::componentComplete();
    relayout();
    // The first report is made even at an unchanged size: the state learns the canvas exists.
    activeViewportSize_ = size();
    emit activeViewportSizeChanged();
}

void RemoteVideoItem::reportViewportSize() {
    if (activeViewportSize_ == size()) return;
    // Stored before the signal, so that handlers read the new size.
    activeViewportSize_ = size();
    emit activeViewportSizeChanged();
}

void RemoteVideoItem::releaseResources() {
    // The window's scene graph goes; the next one uploads the kept frame again.
    frameDue_ = shown_.has_value();
}

// Runs on the render thread while the GUI thread is blocked, which is why it may use the item's
// fields without a lock. Whenever it returns something other than the old node, it has to delete
// the old one itself.
QSGNode* RemoteVideoItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // An empty slot or an unusable frame leaves shown_ as it is, so the previous picture goes on
    // being drawn.
    if (auto next = slot_->takeNewFrame(); usable(next)) {
        shown_ = std::move(next);
        frameDue_ = true;
        frameNew_ = true;
    }
    // A missing node means its textures are gone too, so the kept frame has to be uploaded again.
    if (!old) frameDue_ = shown_.has_value();
    if (!shown_) {
        delete old;
        return nullptr;
    }
    QQuickWindow* w = window();
    if (onOpenGL(w)) {
        // The cast gives null for a node made by the image path, which is then replaced.
        auto* node = old ? dynamic_cast<PlanarVideoNode*>(old) : nullptr;
        if (!node) {
            delete old;
            node = new PlanarVideoNode;
            frameDue_ = true;
        }
        // A failed upload leaves the frame due, and the next repaint tries again.
        if (frameDue_) frameDue_ = !node->upload(w, *shown_->buffer);
        countIfNew();
        if (node->hasPicture()) {
            node->setRect(videoRect_);
            renderPath_ = QStringLiteral("shader");
            softwareImageSize_ = QSize();
            return node;
        }
        // Nothing has ever been uploaded to this node, so control falls through to the image path.
        // old is cleared because it may be the node just deleted.
        delete node;
        old = nullptr;
    }
    auto* node = old ? dynamic_cast<QSGImageNode*>(old) : nullptr;
    if (!node) {
        delete old;
        node = w->createImageNode();
        // The node deletes its texture when a new one is set or when it is destroyed itself.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        frameDue_ = true;
    }
    // The picture's size in device pixels: a zoom, fill or window resize converts the shown
    // frame again at the new size even without a new frame.
    const QSizeF drawn = videoRect_.size() * w->effectiveDevicePixelRatio();
    // A picture rectangle of 640 by 360 at a pixel ratio of 2 asks for 1280 by 720, limited by the
    // frame's own size.
    const QSize wanted = imageSize(*shown_->buffer, drawn.toSize());
    if (frameDue_ || !node->texture() || node->texture()->textureSize() != wanted) {
        const QImage image = convertedImage(*shown_->buffer, wanted);
        // After a failed conversion the previous texture, if there is one, stays in place.
        if (!image.isNull()) node->setTexture(w->createTextureFromImage(image));
        // Cleared before countIfNew, which counts nothing while a frame is due.
        frameDue_ = false;
        if (!image.isNull()) countIfNew();
    }
    // The first conversion failed, so there is nothing to draw, and an image node without a
    // texture must not be returned.
    if (!node->texture()) {
        delete node;
        return nullptr;
    }
    node->setRect(videoRect_);
    renderPath_ = QStringLiteral("cpu");
    softwareImageSize_ = node->texture()->textureSize();
    return node;
}

}  // namespace kx
