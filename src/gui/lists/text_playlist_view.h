#pragma once

#include "core/text/datetime.h"
#include "gui/lists/list_tree_view.h"

#include <cstdint>
#include <functional>

namespace ondavera {

class IPlaylist;
class IPlaylistItem;

// The plain list view of a playlist: position, start time, title, artist and duration per
// row, copy and paste in the playlist format (files too), rows, playlists and files dropped
// in, and a Shift-drop that wraps the dropped items in one container.
class TTextPlaylistTreeView : public TPersistentListTreeView {
public:
    // ViewOptions bits.
    static constexpr std::uint8_t voDragRows = 1;
    static constexpr std::uint8_t voAcceptFiles = 2;
    static constexpr std::uint8_t voSortGlyphs = 4;

    enum TColumn { colIndex = 0, colTime, colTitle, colArtist, colDuration };

    using TGetStartTime = std::function<void(TTextPlaylistTreeView& sender, const Ref<IPlaylistItem>& item,
                                             TDateTime& time)>;

    TTextPlaylistTreeView(QWidget* parent, IInstanceData* iInstance);
    // Created bound to a playlist.
    TTextPlaylistTreeView(QWidget* parent, IInstanceData* iInstance, const Ref<IPlaylist>& iPlaylist);

    virtual void SetViewOptions(std::uint8_t iOptions);
    std::uint8_t ViewOptions() const { return viewOptions_; }
    Ref<IPlaylist> Playlist() const { return playlist_; }
    TGetStartTime OnGetStartTime;
    // −1 (none) unless OnGetStartTime gives one.
    virtual void GetStartTime(const Ref<IPlaylistItem>& iItem, TDateTime& oTime);

    QString CellText(const Ref<IInterface>& item, int column) const override;
    QString RowCellText(int row, int column) const override;
    QVariant CellAlignment(int column) const override;
    bool ColumnFollowsPlace(int column) const override;
    bool ColumnNumbersRows(int column) const override;
    int CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const override;
    void PopupMenuPopup() override;
    // The title column's text: the title, with the artists before it while the artist column
    // is hidden.
    QString TitleText(const Ref<IPlaylistItem>& item) const;

protected:
    void AssignList(const Ref<IBaseList>& iList) override;
    void CopyToClipboard(const Ref<IBaseList>& iList) override;
    Ref<IBaseList> PasteFromClipboard() override;
    void InsertItems(int iIndex, const Ref<IPersistentList>& iList, Qt::KeyboardModifiers iShift) override;
    bool AcceptsForeignDrop(const QMimeData* data) override;
    void ForeignDrop(const QMimeData* data, int index, Qt::KeyboardModifiers shift) override;

private:
    TDateTime StartTime(const Ref<IPlaylistItem>& item) const;
    // The item's playlist index, read under the playlist's lock; −1 when absent.
    int IndexOf(const Ref<IInterface>& item) const;

    std::uint8_t viewOptions_ = 7;
    Ref<IPlaylist> playlist_;
};

} // namespace ondavera
