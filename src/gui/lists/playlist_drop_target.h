#pragma once

#include "core/object/interface.h"

#include <QObject>

#include <functional>

class QMimeData;
class QWidget;

namespace ondavera {

class IInstanceData;
class IPlaylistItem;

// Takes drops from outside the program onto a window: the playlist format first, then a
// file list. Only one item is carried: the first of the playlist or the first file. Drags
// inside the program are left to the window.
class TPlaylistDropTarget : public QObject {
public:
    // Registers itself on `window`, which then accepts drops, until destroyed.
    TPlaylistDropTarget(IInstanceData* instance, QWidget* window);
    ~TPlaylistDropTarget() override;

    std::function<void(TPlaylistDropTarget&, const Ref<IPlaylistItem>&, bool&)> OnAcceptItem;
    std::function<void(TPlaylistDropTarget&, const Ref<IPlaylistItem>&)> OnDropItem;

    // The steps of a drag: each answers whether a copy would be dropped. DragOver raises
    // when the accept handler does; the event filter turns that into a refusal.
    bool DragEnter(const QMimeData* data);
    bool DragOver();
    void DragLeave();
    bool Drop();
    const Ref<IPlaylistItem>& Item() const { return item_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IInstanceData* instance_;
    QWidget* window_;
    Ref<IPlaylistItem> item_;
};

} // namespace ondavera
