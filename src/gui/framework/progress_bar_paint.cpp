/*
 * Paints a progress bar by turning the fills from LayoutProgressBar into QPainter calls. The
 * overload that gets an item and a source takes the snapshot and passes it to the other one, which
 * lays out the bar in the target's coordinates. The local Paint then draws the fills in list
 * order, shifted by an offset that is zero except when drawing off screen.
 */
#include "gui/framework/progress_bar_paint.h"

#include "gui/framework/qt_colors.h"

#include <QImage>
#include <QPainter>

namespace ondavera {

namespace {

void Paint(const std::vector<TBarFill>& fills, int dx, int dy, QPainter& painter) {
    for (const TBarFill& f : fills) {
        const QRect r(f.rect.left + dx, f.rect.top + dy, f.rect.right - f.rect.left,
                      f.rect.bottom - f.rect.top);
        if (r.width() <= 0 || r.height() <= 0) {
            continue;
        }
        painter.fillRect(r, ToQColor(f.color));
        if (f.framed) {
            painter.save();
            painter.setPen(QPen(ToQColor(f.border), 0));
            painter.setBrush(Qt::NoBrush);
            // The outline on the rectangle's own edge pixels.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
            painter.restore();
        }
    }
}

} // namespace

void PaintProgressBar(const TProgressBarSnapshot& item, bool buffered, bool hookMode,
                      TProgressBarOptions options, const TProgressBarColors& colors, const QRect& rect,
                      QPainter& painter) {
    // QRect::right() is the last pixel inside, so the exclusive edges come from the size: left 10
    // and width 100 give right 110, not 109.
    const TBarRect bar{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    const std::vector<TBarFill> fills = LayoutProgressBar(item, hookMode, options, colors, bar);
    if (!buffered || !item.cueable || fills.empty()) {
        Paint(fills, 0, 0, painter);
        return;
    }
    // A new QImage has undefined pixels, so it is filled first; whatever no fill covers comes out
    // black.
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner block ends this painter before the image is drawn. The negative offset moves
        // the bar's top-left corner to the image's 0,0.
        QPainter offscreen(&image);
        Paint(fills, -bar.left, -bar.top, offscreen);
    }
    painter.drawImage(rect.topLeft(), image);
}

void PaintProgressBar(const Ref<IPlaylistItem>& iItem, IInstanceData* iInstance,
                      const Ref<IAudioSource>& iSource, bool iBuffered, bool iHookMode,
                      TProgressBarOptions iOptions, const TProgressBarColors& iColors, const QRect& iRect,
                      QPainter& iCanvas) {
    PaintProgressBar(TakeProgressBarSnapshot(iItem, iInstance, iSource), iBuffered, iHookMode, iOptions,
                     iColors, iRect, iCanvas);
}

} // namespace ondavera
