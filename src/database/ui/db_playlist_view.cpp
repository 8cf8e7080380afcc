/*
 * Extends the text playlist view for editing one hour of a database. Start times come from the
 * playlist's own timing pass, and the icons in the index and time columns come from splitting an
 * item's ID and reading its fixed start. The context menu and a double-click both lead to the
 * properties dialog, which gives a changed library item a new ID bound to the hour and row. Any
 * change of a row repaints the whole viewport, because later start times depend on it.
 */
#include "database/ui/db_playlist_view.h"

#include "database/manager/database_icons.h"
#include "database/ondavera_db.h"
#include "dialogs/itemeditor/item_editor.h"
#include "gui/framework/application.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/qt_text.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <array>

namespace ondavera {

namespace {

// The database views' shared pictures, loaded once on first use; they live as long as the
// program.
const QIcon& DatabaseImage(TDatabaseIcon icon) {
    // The lambda runs once, on the first call. It creates pixmaps, so that call has to come after
    // the application object exists.
    static const std::array<QIcon, DatabaseIconCount> images = [] {
        std::array<QIcon, DatabaseIconCount> list;
        for (int i = 0; i < DatabaseIconCount; ++i) {
            const QImage& image = PNGStore().GetSizedPNG(DatabaseIconPictureName(static_cast<TDatabaseIcon>(i)), 16);
            // A picture that is not found leaves an empty icon in its slot, so the enum values
            // still match the array positions.
            if (!image.isNull()) {
                list[static_cast<std::size_t>(i)] = QIcon(QPixmap::fromImage(image));
            }
        }
        return list;
    }();
    return images[static_cast<std::size_t>(icon)];
}

// The defaults describe an item without a usable ID: not valid, and with the source isDirect, so
// an empty ID gets no customised mark.
struct TSplitID {
    bool valid = false;
    int item = 0;
    TDBItemSource source = isDirect;
    TDateTime slot;
    int position = 0;
};

// An item dropped in from files has no ID of this database: it is nobody's customised copy.
TSplitID SplitID(IOndaveraDB* database, const std::string& id) {
    TSplitID out;
    if (!database || id.empty()) {
        return out;
    }
    // SplitItemID reports a foreign ID by throwing. That is an ordinary case while cells are
    // painted, so it ends here as valid = false and does not reach the caller.
    try {
        database->SplitItemID(id, out.item, out.source, out.slot, out.position);
        out.valid = true;
    } catch (const std::exception&) {
        out.valid = false;
    }
    return out;
}

} // namespace

TDBTextPlaylistTreeView::TDBTextPlaylistTreeView(QWidget* parent, IInstanceData* instance,
                                                 const Ref<IOndaveraDB>& database, const Ref<IPlaylist>& playlist)
    : TTextPlaylistTreeView(parent, instance, playlist), database_(database) {
    header()->resizeSection(colIndex, 48);
    header()->resizeSection(colTime, 82);
    setIconSize(QSize(16, 16));
    connect(this, &QAbstractItemView::doubleClicked, this, Guarded("lvPlaylistDblClick", [this](const QModelIndex&) {
                if (GetFocusedItem()) {
                    CustomizeProperties();
                }
            }));
}

void TDBTextPlaylistTreeView::GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime) {
    // The base class fills oTime first. Its value stands when there is no playlist, no item, or
    // the item is not found in the playlist.
    TTextPlaylistTreeView::GetStartTime(iItem, oTime);
    const Ref<IPlaylist> playlist = Playlist();
    if (!playlist || !iItem) {
        return;
    }
    // The index is only meaningful while the list cannot change, so the lookup and both timing
    // queries share one read section. Each way out, including an exception, must pass exactly one
    // EndRead().
    playlist->BeginRead();
    try {
        const int index = playlist->IndexOf(Ref<IInterface>(iItem));
        if (index >= 0) {
            const TDateTime fixed = playlist->GetBacktiming(index, btEffectiveFixed);
            // A negative value means no fixed time applies. With a fixed value of -1 the estimated
            // time is used; a fixed value of 0 or more wins.
            oTime = fixed.Value >= 0 ? fixed : playlist->GetBacktiming(index, btEstimated);
        }
    } catch (...) {
        playlist->EndRead();
        throw;
    }
    playlist->EndRead();
}

QVariant TDBTextPlaylistTreeView::CellAlignment(int column) const {
    if (column == colTime) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return TTextPlaylistTreeView::CellAlignment(column);
}

QVariant TDBTextPlaylistTreeView::CellDecoration(const Ref<IInterface>& item, int column) const {
    auto* entry = dynamic_cast<IPlaylistItem*>(item.get());
    if (!entry) {
        return {};
    }
    if (column == colIndex) {
        if (SplitID(database_.get(), entry->GetDatabaseID()).source == isPlaylist) {
            return DatabaseImage(diCustomized);
        }
    } else if (column == colTime) {
        // The mark follows the item's own fixed start, whereas the time shown comes from the
        // playlist's timing pass.
        if (entry->GetStartTime(sttFixed).Value >= 0) {
            return DatabaseImage(diFixedTime);
        }
    }
    return {};
}

void TDBTextPlaylistTreeView::CreatePopupMenu(QMenu& menu) {
    TTextPlaylistTreeView::CreatePopupMenu(menu);
    menu.addSeparator();
    customize_ = menu.addAction(Tr("Customize Properties..."));
    menu.setDefaultAction(customize_);
    connect(customize_, &QAction::triggered, this,
            Guarded("acCustomizeProperties", [this](bool) { CustomizeProperties(); }));
}

void TDBTextPlaylistTreeView::PopupMenuPopup() {
    TTextPlaylistTreeView::PopupMenuPopup();
    // customize_ is set in CreatePopupMenu(), so the menu must have been built before this runs.
    customize_->setEnabled(static_cast<bool>(GetFocusedItem()));
}

void TDBTextPlaylistTreeView::CustomizeProperties() {
    Ref<IPlaylistItem> item = Query<IPlaylistItem>(GetFocusedItem());
    if (!item) {
        return;
    }
    // The focused row is where the copy will be saved in the hour.
    const int row = currentIndex().row();
    // The ID and the XML are taken before the dialog opens, because the dialog edits this same
    // item and the old XML is needed to tell whether anything changed.
    const TSplitID id = SplitID(database_.get(), item->GetDatabaseID());
    const std::string before = item->GetXML();
    TEditItemForm properties(this, item, instance_);
    if (properties.exec() != QDialog::Accepted) {
        return;
    }
    const Ref<IPlaylist> playlist = Playlist();
    // Only a library item that really changed gets a new ID. Pressing OK without an edit keeps the
    // old one, an item that is already a copy keeps its ID, and an item with no valid ID has no
    // library number to build one from.
    if (id.valid && id.source == isDirect && playlist && item->GetXML() != before) {
        item->SetDatabaseID(database_->GenerateItemIDPlaylist(id.item, playlist->GetBaseTime(), row));
        viewport()->update();
    }
}

void TDBTextPlaylistTreeView::UpdateNode(const Ref<IInterface>& iItem, int row) {
    TTextPlaylistTreeView::UpdateNode(iItem, row);
    // A changed duration moves the start of every row after it.
    viewport()->update();
}

void TDBTextPlaylistTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    TTextPlaylistTreeView::drawRow(painter, option, index);
    // Horizontal grid lines, so a long hour reads row by row.
    const int hint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
    // Qt returns this style hint as an int holding a packed RGBA colour, so it is cast back before
    // use.
    const QColor grid = QColor::fromRgba(static_cast<QRgb>(hint));
    painter->save();
    painter->setPen(grid);
    // QRect::bottom() is top + height - 1, so the line stays inside its own row: a row at y = 40
    // that is 20 high gets its line at y = 59.
    painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}

} // namespace ondavera
