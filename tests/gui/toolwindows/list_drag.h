#pragma once

// Drags inside the program and from outside, as the tool windows receive them.

#include "gui/lists/list_tree_view.h"
#include "playlist/playlists/playlist.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

namespace ondavera::test {

// A drag source inside the program that offers one playlist.
class TListSource final : public QObject, public IDragDataSource {
public:
    explicit TListSource(Ref<IPlaylist> list) : list_(std::move(list)) {}
    bool SupportsData(const TGUID& iGUID) override { return iGUID == InterfaceTraits<IPlaylist>::iid; }
    Ref<IPersistentList> GetData(const TGUID&) override { return Ref<IPersistentList>(list_.get()); }

private:
    Ref<IPlaylist> list_;
};

// Enters, then drops when entering was accepted (else leaves); answers whether the drop was
// taken.
inline bool DragAndDrop(QWidget* target, const QMimeData& data,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace ondavera::test
