#pragma once

#include "core/lists/strings.h"
#include "gui/lists/list_tree_view.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playlist/items/dummy_item.h"
#include "playlist/playlists/playlist.h"
#include "support/service_instance.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QHeaderView>

#include <string>
#include <vector>

namespace ondavera::test {

// An instance with the playlist model's classes, and playlists of titled placeholder items.
class TListFixture {
public:
    TListFixture() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance.Factory());
    }

    Ref<IPlaylistItem> Item(const std::string& title, const std::string& artist = {}, TTimeValue duration = TTimeValue{}) {
        auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(&instance));
        item->SetTitle(title);
        if (!artist.empty()) {
            item->GetArtists()->Add(artist);
        }
        item->SetDuration(duration);
        return item;
    }

    Ref<IPlaylist> Playlist(const std::vector<std::string>& titles) {
        auto playlist = Ref<IPlaylist>(MakeRef<TPlaylist>(&instance));
        for (const std::string& title : titles) {
            playlist->Add(Ref<IInterface>(Item(title)));
        }
        return playlist;
    }

    static std::vector<std::string> Titles(const Ref<IBaseList>& list) {
        std::vector<std::string> titles;
        for (int i = 0; i < list->GetCount(); ++i) {
            titles.push_back(Query<IPlaylistItem>(list->GetListItem(i))->GetTitle());
        }
        return titles;
    }

    // The titles of the view's rows, top to bottom.
    static std::vector<std::string> RowTitles(TBaseListTreeView& view) {
        std::vector<std::string> titles;
        for (const Ref<IInterface>& item : view.Model().Rows()) {
            titles.push_back(Query<IPlaylistItem>(item)->GetTitle());
        }
        return titles;
    }

    // The titles of the selected rows, top to bottom, and of the focused one.
    static std::vector<std::string> SelectedTitles(TBaseListTreeView& view) {
        std::vector<std::string> titles;
        const auto& rows = view.Model().Rows();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (view.selectionModel()->isRowSelected(static_cast<int>(row), {})) {
                titles.push_back(Query<IPlaylistItem>(rows[row])->GetTitle());
            }
        }
        return titles;
    }
    static std::string FocusedTitle(TBaseListTreeView& view) {
        auto item = Query<IPlaylistItem>(view.GetFocusedItem());
        return item ? item->GetTitle() : std::string("-");
    }

    // Selects the rows of these titles and focuses the last.
    static void Select(TBaseListTreeView& view, const std::vector<std::string>& titles) {
        view.selectionModel()->clearSelection();
        const auto& rows = view.Model().Rows();
        for (const std::string& title : titles) {
            for (std::size_t row = 0; row < rows.size(); ++row) {
                if (Query<IPlaylistItem>(rows[row])->GetTitle() == title) {
                    view.selectionModel()->setCurrentIndex(view.Model().index(static_cast<int>(row), 0),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            }
        }
    }

    // A drag of `data` that enters the view and drops on the row of `row`, in its upper or
    // lower half (−1: below the rows). Qt delivers the drop only to a view that took the drag.
    static void DropOn(TBaseListTreeView& view, int row, bool lower, QMimeData& data,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QPoint pos(10, view.viewport()->height() - 2);
        if (row >= 0) {
            const QRect rect = view.visualRect(view.Model().index(row, 0));
            pos = QPoint(rect.left() + 5, lower ? rect.bottom() - 1 : rect.top() + 1);
        }
        QDragEnterEvent enter(pos, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(pos, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view.viewport(), &move);
        QDropEvent drop(QPointF(pos), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(view.viewport(), &drop);
    }

    // Whether the view takes a drag of `data` when it enters.
    static bool AcceptsDrag(TBaseListTreeView& view, QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        return enter.isAccepted();
    }

    TServiceInstance instance;
};

} // namespace ondavera::test
