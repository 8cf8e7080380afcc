#pragma once

#include "gui/framework/progress_bar.h"

#include <QRect>

class QPainter;

namespace ondavera {

// Paints the bar of one item into `rect`. Buffered paints into an off-screen image of the
// rectangle's size first and copies it to the rectangle's top-left corner (the progress panel
// does; the player panels and the playlist view paint directly). Window thread.
void PaintProgressBar(const TProgressBarSnapshot& item, bool buffered, bool hookMode,
                      TProgressBarOptions options, const TProgressBarColors& colors, const QRect& rect,
                      QPainter& painter);

// The same from the item and its source: a snapshot is taken first, so painting holds no
// model lock and reads nothing unlocked.
void PaintProgressBar(const Ref<IPlaylistItem>& iItem, IInstanceData* iInstance,
                      const Ref<IAudioSource>& iSource, bool iBuffered, bool iHookMode,
                      TProgressBarOptions iOptions, const TProgressBarColors& iColors, const QRect& iRect,
                      QPainter& iCanvas);

} // namespace ondavera
