/*
 * Presents a playlist as five text columns and takes in pasted or dropped items and files.
 * AssignList keeps playlist_ as the typed counterpart of the base class's list, and IndexOf looks
 * positions up in it. Cell texts and comparisons are worked out from the item on request, with
 * start times supplied by the OnGetStartTime handler. Dropped files become a playlist first and
 * then go through InsertItems, which decides between separate rows and one container.
 */
#include "gui/lists/text_playlist_view.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/text/time_value.h"
#include "gui/framework/gui_routines.h"
#include "gui/lists/clipboard.h"
#include "gui/lists/prepare_files.h"
#include "playlist/containers/container_routines.h"
#include "playlist/playlists/playlist.h"

#include <QHeaderView>

namespace ondavera {

namespace {

// Needs only operator<, so it serves strings and numbers alike: Sign(3, 5) is -1, Sign(5, 3) is 1.
template <class T> int Sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* parent, IInstanceData* iInstance)
    : TPersistentListTreeView(parent, iInstance) {
    QStringList columns;
    // The captions must stay in the order of TColumn, whose values are used as section indexes
    // below.
    for (const char* caption : {"#", "Time", "Title", "Artist", "Duration"}) {
        columns << QString::fromStdString(Translate(caption));
    }
    Columns() = columns;
    QHeaderView* h = header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    // Must follow the call without an index, which sets the mode of every section and would undo
    // this one.
    h->setSectionResizeMode(colTitle, QHeaderView::Stretch);
    h->resizeSection(colIndex, 24);
    h->resizeSection(colTime, 58);
    h->resizeSection(colArtist, 100);
    h->resizeSection(colDuration, 54);
    // 7 is all three option bits (1 + 2 + 4). The call is needed although viewOptions_ already
    // starts at 7, because it carries the bits over to the header and the drag setting.
    SetViewOptions(7);
}

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* parent, IInstanceData* iInstance, const Ref<IPlaylist>& iPlaylist)
    : TTextPlaylistTreeView(parent, iInstance) {
    SetList(Ref<IBaseList>(iPlaylist));
}

void TTextPlaylistTreeView::SetViewOptions(std::uint8_t iOptions) {
    // Unknown bits are dropped: 9 becomes 1, rows draggable and nothing else. The file bit needs
    // no widget setting, as AcceptsForeignDrop reads it at each drop.
    viewOptions_ = iOptions & 7;
    header()->setSortIndicatorShown((viewOptions_ & voSortGlyphs) != 0);
    setDragEnabled((viewOptions_ & voDragRows) != 0);
}

void TTextPlaylistTreeView::AssignList(const Ref<IBaseList>& iList) {
    Ref<IPlaylist> playlist;
    if (iList) {
        // Checked before the base class is called, so a list that is no playlist throws while the
        // old list and playlist_ are still in place. A null list is allowed and clears both.
        playlist = Query<IPlaylist>(iList);
        if (!playlist) {
            throw EOndavera("Interface not supported");
        }
    }
    TPersistentListTreeView::AssignList(iList);
    playlist_ = playlist;
}

void TTextPlaylistTreeView::GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime) {
    if (OnGetStartTime) {
        OnGetStartTime(*this, iItem, oTime);
    }
}

int TTextPlaylistTreeView::IndexOf(const Ref<IInterface>& item) const {
    if (!playlist_) {
        // CellText adds one to this, so an item without a place shows as number 0.
        return -1;
    }
    playlist_->BeginRead();
    const int index = playlist_->IndexOf(item);
    playlist_->EndRead();
    return index;
}

TDateTime TTextPlaylistTreeView::StartTime(const Ref<IPlaylistItem>& item) const {
    // -1 means no start time and stays when the handler is unset or leaves the value alone. The
    // const_cast is needed because GetStartTime is not const and hands the view to the handler as
    // a modifiable reference.
    TDateTime time(-1.0);
    const_cast<TTextPlaylistTreeView*>(this)->GetStartTime(item, time);
    return time;
}

QString TTextPlaylistTreeView::TitleText(const Ref<IPlaylistItem>& item) const {
    const std::string artists = item->GetArtistsString();
    // Testing for empty artists keeps a title from starting with a bare " - ".
    if (artists.empty() || !header()->isSectionHidden(colArtist)) {
        return QString::fromStdString(item->GetTitle());
    }
    return QString::fromStdString(artists + " - " + item->GetTitle());
}

QString TTextPlaylistTreeView::CellText(const Ref<IInterface>& iItem, int column) const {
    auto item = Query<IPlaylistItem>(iItem);
    if (!item) {
        return {};
    }
    switch (column) {
    case colIndex:
        return QString::number(IndexOf(iItem) + 1);
    case colTime: {
        const TDateTime time = StartTime(item);
        // The -1 from StartTime gives an empty cell instead of a formatted time.
        return time.Value <= -1.0 ? QString() : QString::fromStdString(FormatDateTime("hh:nn:ss", time));
    }
    case colTitle:
        return TitleText(item);
    case colArtist:
        return QString::fromStdString(item->GetArtistsString());
    case colDuration:
        return QString::fromStdString(TimeValueToMinSec(item->GetEffectiveDisplayDuration()));
    default:
        return "?";
    }
}

QString TTextPlaylistTreeView::RowCellText(int row, int column) const {
    // Rows in step with the list number themselves; looking the item up costs a pass over
    // the list for every painted row.
    if (column == colIndex && RowsMirrorList()) {
        // The first row, 0, shows 1, the same as CellText gets from IndexOf for an item at index
        // 0.
        return QString::number(row + 1);
    }
    return TPersistentListTreeView::RowCellText(row, column);
}

QVariant TTextPlaylistTreeView::CellAlignment(int column) const {
    const Qt::Alignment horizontal = column == colIndex || column == colDuration ? Qt::AlignRight : Qt::AlignLeft;
    return QVariant::fromValue(horizontal | Qt::AlignVCenter);
}

bool TTextPlaylistTreeView::ColumnFollowsPlace(int column) const {
    // The number and the start time; the rest are the item's own.
    return column == colIndex || column == colTime;
}

bool TTextPlaylistTreeView::ColumnNumbersRows(int column) const {
    return column == colIndex;
}

int TTextPlaylistTreeView::CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const {
    auto x = Query<IPlaylistItem>(a);
    auto y = Query<IPlaylistItem>(b);
    if (!x || !y) {
        // Items that are not playlist items count as equal to everything.
        return 0;
    }
    switch (column) {
    case colIndex:
        // Positions 2 and 5 give -3, so the first item sorts before the second. Each comparison
        // costs two locked lookups.
        return IndexOf(a) - IndexOf(b);
    case colTime:
        // An item without a start time compares as -1, so it sorts before the items with a later
        // value.
        return Sign(StartTime(x).Value, StartTime(y).Value);
    case colTitle:
        // Compares the bare title, not TitleText, so hiding the artist column does not change the
        // sort order.
        return Sign(x->GetTitle(), y->GetTitle());
    case colArtist:
        return Sign(x->GetArtistsString(), y->GetArtistsString());
    case colDuration:
        return Sign(x->GetDuration(), y->GetDuration());
    default:
        return 0;
    }
}

void TTextPlaylistTreeView::CopyToClipboard(const Ref<IBaseList>& iList) {
    CopyPlaylistToClipboard(Query<IPlaylist>(iList));
}

Ref<IBaseList> TTextPlaylistTreeView::PasteFromClipboard() {
    Ref<IBaseList> result = TPersistentListTreeView::PasteFromClipboard();
    // Playlist content wins over files: the file dialog opens only when the base class found no
    // items. Cancelling it returns the list still empty.
    if (result->GetCount() == 0 && ClipboardHasFiles()) {
        TPrepareFilesForm form(this, ClipboardGetFiles(), instance_->GetFactory());
        if (form.exec() == QDialog::Accepted) {
            result->Assign(Ref<IBaseList>(form.Result()));
        }
    }
    return result;
}

void TTextPlaylistTreeView::PopupMenuPopup() {
    TPersistentListTreeView::PopupMenuPopup();
    // Runs after the base class so its result is not overwritten, and only ever switches Paste on,
    // for the files that PasteFromClipboard can also take.
    if (List() && !ReadOnly() && ClipboardHasFiles()) {
        PasteAction()->setEnabled(true);
    }
}

void TTextPlaylistTreeView::InsertItems(int iIndex, const Ref<IPersistentList>& iList, Qt::KeyboardModifiers iShift) {
    if (!iList) {
        return;
    }
    // Without Shift the items go in one by one, from a clone, so the caller's list is not the one
    // handed over.
    if (!(iShift & Qt::ShiftModifier)) {
        List()->InsertList(iIndex, Ref<IBaseList>(iList->Clone()));
        return;
    }
    // InsertList takes a list, so the single container travels in a temporary playlist. Three
    // files dropped with Shift become one row instead of three.
    Ref<IPlaylist> wrapped = instance_->GetFactory()->CreateTemporaryPlaylist();
    wrapped->Add(Ref<IInterface>(CreateContainerItem(*instance_, Query<IPlaylist>(iList->Clone()), true)));
    List()->InsertList(iIndex, Ref<IBaseList>(wrapped));
}

bool TTextPlaylistTreeView::AcceptsForeignDrop(const QMimeData* data) {
    return (viewOptions_ & voAcceptFiles) != 0 && List() && !ReadOnly() && MimeHasFiles(data);
}

void TTextPlaylistTreeView::ForeignDrop(const QMimeData* data, int index, Qt::KeyboardModifiers shift) {
    Ref<IPlaylist> files = DroppedFilesToPlaylist(instance_, MimeFiles(data));
    // Without this check a Shift-drop that yields no items would insert an empty container.
    if (files->GetCount() > 0) {
        InsertItems(index, Ref<IPersistentList>(files), shift);
    }
}

} // namespace ondavera
