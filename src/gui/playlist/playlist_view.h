#pragma once

#include "core/services/font.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/gui_options.h"
#include "gui/framework/progress_bar.h"
#include "gui/lists/list_tree_view.h"
#include "gui/playlist/playlist_skin.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;

namespace ondavera {

class IPlaybackControl;
class IPlayerControl;
class IPlaylist;
class IPlaylistItem;
class TPlaybackRowDelegate;

// The list a presenter works in: one row per item of one playback control, with the item's
// state on a player, its start time, title and artist, duration, ramp, end type and link, a
// progress bar under a playing item and a countdown overlay; colours and fonts from the
// skin's rules. It follows its playlist and players through messages, obeys the playlist
// command texts, edits through the playback control (copy, cut, paste, drops, containers,
// files) and never holds the playlist's lock for longer than one read or one update.
class TPlaybackTreeView : public TPersistentListTreeView {
public:
    enum TColumn { colIcon = 0, colTime, colTitle, colDuration, colRamp, colEnd, colLink, ColumnCount };

    TPlaybackTreeView(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl, IInstanceData* iInstance);
    ~TPlaybackTreeView() override;

    Ref<IPlaybackControl> PlaybackControl() const { return playbackControl_; }
    std::string GetObjectInfo() const { return "TPlaybackTreeView"; }
    std::string AccessibleName() const;
    // The title of the focused row's item; nullopt without a focused row.
    std::optional<std::string> AccessibleItemName() const;

    TPlaylistGUIOptions GUIOptions;
    TProgressBarOptions ProgressBarOptions = DefaultProgressBarOptions;
    TProgressBarColors ProgressBarColors = DefaultProgressBarColors;
    int ProgressBarHeight = 28;
    int IconSize = 0;
    bool IconSizeFixed = false;
    bool CustomColumnLayout = false;
    bool MainColumnFromSkin = false;
    std::string BacktimingPrefixFixed = "= ";
    std::string BacktimingPrefixFixedSoft = "~ ";
    std::string BacktimingPrefixAbsolute;
    std::string BacktimingPrefixRelative = "+ ";
    std::string TimeFormatDuration = "nn:ss";
    std::string TimeFormatRamp = "ss";
    TColor SelectedFontColor = 0xFFFFFF;
    int TitlePercentage = 50;
    QString OverlayText;
    TFont OverlayFont{"Arial", 144, fsBold, 0x0000FF};
    TColor OverlayBackgroundColor = 0;
    bool OverlayBackgroundSet = false;
    std::string OverlayPosition = "C";
    int OverlayPaddingX = 0;
    int OverlayPaddingY = 0;
    TPlaylistSkinRules SkinRules;
    TColor BackgroundColor = 0xFFFFFF;
    TColor FocusedSelectionColor = 0xD77800;
    TColor UnfocusedSelectionColor = 0xC0C0C0;
    TColor GridLineColor = 0xE0E0E0;
    // The other colours of the tree: its frame, disabled items' text, the drop mark and the
    // drop target row, the frames of selected rows, the header section and the row under the
    // mouse, the selection rectangle and the comment's tree line.
    TColor BorderColor = 0xA0A0A0;
    TColor DisabledColor = 0x808080;
    TColor DropMarkColor = 0xD77800;
    TColor DropTargetBorderColor = 0xD77800;
    TColor DropTargetColor = 0xF7E4CC;
    TColor FocusedSelectionBorderColor = 0xD77800;
    TColor HeaderHotColor = 0x808080;
    // The text of the row under the mouse; only a skin that names it colours that row.
    std::optional<TColor> HotColor;
    TColor SelectionRectangleBlendColor = 0xD77800;
    TColor SelectionRectangleBorderColor = 0xD77800;
    TColor TreeLineColor = 0x808080;
    TColor UnfocusedSelectionBorderColor = 0xC0C0C0;
    bool SolidGridLines = false;
    bool HorzGridLines = true;
    bool VertGridLines = false;
    bool HideSelection = false;
    int MainColumn() const { return mainColumn_; }

    void ApplyGUIOptions();
    void LoadSkin(const std::vector<std::string>& iSections);
    void UpdateOverlay();

    TColor GetRowColor(const Ref<IPlaylistItem>& iItem);
    // The font of a row's cell (nullptr: no item, state psEmpty), with the selected colour
    // when asked and the row is selected while the view has the focus.
    TFont GetNodeFont(const Ref<IPlaylistItem>& iItem, TPlaylistFontCategory iCategory, bool iApplySelected);
    int GetFontHeight(const Ref<IPlaylistItem>& iItem, TPlaylistFontCategory iCategory);
    // The row's measured height.
    int MeasureRow(const Ref<IPlaylistItem>& iItem);
    // The height of a row of an item that is on no player, without comment.
    int PlainRowHeight();
    int MeasureRowAt(int iRow);
    // The texts the cells show (headless checks read them).
    std::string StateText(const Ref<IPlaylistItem>& iItem);
    std::string StartTimeText(const Ref<IPlaylistItem>& iItem);
    std::string DurationText(const Ref<IPlaylistItem>& iItem);
    std::string RampText(const Ref<IPlaylistItem>& iItem);
    TPlayerState GetRowState(const Ref<IPlaylistItem>& iItem);
    // Whether the row's comment is expanded / has its button.
    bool CommentExpanded(const Ref<IPlaylistItem>& iItem);
    bool HasCommentButton(const Ref<IPlaylistItem>& iItem);
    void ToggleComment(const Ref<IPlaylistItem>& iItem);
    int FindRowByObjectID(TObjectID iID);

    Ref<IPlaylistItem> GetFocusedPlaylistItem() const;
    int GetInsertIndex();
    int GetLowestIndex(const Ref<IPlaylist>& iList);
    int GetLowestIndex(const std::vector<Ref<IInterface>>& items);
    Ref<IPlaylist> GetPlaylistSelection();
    Ref<IPlaylist> ExtractPlaylistSelection();

    bool SupportsData(const TGUID& iGUID) override;
    Ref<IPersistentList> GetData(const TGUID& iGUID) override;

    // The menu's actions, callable as the main window does.
    void CopySelection();
    void CutSelection();
    void PasteClipboard();
    void DeleteSelection();
    void MarkAsPlayed();
    void Recycle();
    void CreateContainer(bool iHook);
    void ExtraPFL();
    void PlaylistPFL();
    void CheckForErrors();
    // "This Playlist...": the files chosen in the dialogs.
    void LoadFiles(const std::vector<std::string>& iFiles);
    void InsertFiles(const std::vector<std::string>& iFiles);
    void AppendFiles(const std::vector<std::string>& iFiles);
    void SaveToFile(const std::string& iFile);
    // The command text of an "EXECUTE" message.
    void ExecuteCommand(const std::string& iText);
    // Drops a playlist as the drop of another window's rows would, at the insertion index.
    // Inserts the items of a temporary list, which hears nothing more.
    void InsertHandedOn(int iIndex, const Ref<IBaseList>& iList);
    void InsertDropped(int iIndex, const Ref<IPlaylist>& iList, bool iShift);

    QAction* Action(const std::string& iCaption);
    void PopupMenuPopup() override;
    // The pre-listen / mixdown containers get the default fade converted from milliseconds.
    Ref<IPlaylistItem> PFLContainer(const std::string& iTitle, const Ref<IPlaylist>& iItems);

    // The painting of one cell (for the delegate).
    void PaintCell(QPainter& painter, const QRect& rect, int row, int column, bool selected);
    QRect IconRectOf(const Ref<IPlaylistItem>& iItem);

protected:
    // A playlist the user changes is a changed desktop.
    void Edited() override;
    void HandleMessage(const Ref<IBaseMessage>& iMessage) override;
    void CreatePopupMenu(QMenu& menu) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    struct TNodeData {
        int playerIndex = -1;
        bool hasButton = false;
        bool expanded = false;
        std::optional<TColor> rowColor;
        std::array<std::optional<TFont>, 8> fonts;
        QRect iconRect;
        int height = -1;
        // The parity the cached colour and fonts were made for.
        bool odd = false;
    };
    // The row a paint or a measure is about, while it runs.
    class TRowHint {
    public:
        TRowHint(TPlaybackTreeView& view, int row) : view_(view), saved_(view.rowHint_) { view.rowHint_ = row; }
        ~TRowHint() { view_.rowHint_ = saved_; }
        TRowHint(const TRowHint&) = delete;
        TRowHint& operator=(const TRowHint&) = delete;

    private:
        TPlaybackTreeView& view_;
        int saved_;
    };
    int ListIndex(const Ref<IPlaylistItem>& item);
    int RowIndex(const Ref<IPlaylistItem>& item);
    void CheckParity(const Ref<IPlaylistItem>& item, TNodeData& node);
    TNodeData& Node(const Ref<IPlaylistItem>& item);
    void InitNode(const Ref<IPlaylistItem>& item, TNodeData& node);
    void ReinitAll();
    void ReinitRow(int row);
    TSkinRowFacts Facts(const Ref<IPlaylistItem>& item, const TNodeData& node);
    IPlayerControl* PlayerOf(const TNodeData& node) const;
    void BuildColumns();
    void ReadSettings();
    void Subscribe(bool on);
    void RepaintCell(int row, int column);
    bool AcceptsDrop(const QMimeData* data);
    std::vector<Ref<IPlaylistItem>> SelectedItems() const;
    void ForSelectedInOneUpdate(void (IPlaybackControl::*call)(const Ref<IPlaylistItem>&));
    void RunFileDialog(int which);
    void ChangeOption(QAction* action);
    QFont ToQFont(const TFont& font) const;
    int ColumnWidthFor(const char* text, TPlaylistFontCategory category, int extra);
    void RelayoutRows();

    Ref<IPlaybackControl> playbackControl_;
    TPlaybackRowDelegate* delegate_ = nullptr;
    std::unordered_map<const void*, TNodeData> nodes_;
    // What the timer last had repainted in each moving cell (by item and column): a tick
    // that changes nothing shown repaints nothing.
    struct TCellShown {
        std::string text;
        std::vector<TBarFill> bar;
        bool operator==(const TCellShown&) const = default;
    };
    std::map<std::pair<const void*, int>, TCellShown> cellsShown_;
    QRect TitleBarRect(int row);
    // The region of the paint under way; empty outside paintEvent.
    QRegion paintRegion_;
    std::unordered_map<std::string, int> fontHeights_;
    int rowHint_ = -1;
    std::unique_ptr<TClockTimer> timer_;
    QPoint lastMouseDown_;
    // The row under the mouse, the row a drag is over (and whether it would land below it),
    // and the selection rectangle a drag from below the rows spans.
    int hotRow_ = -1;
    int dropRow_ = -1;
    bool dropBelow_ = false;
    std::optional<QPoint> bandStart_;
    QRect band_;
    void SetDropRow(int row, bool below);
    int mainColumn_ = 1;
    bool subscribed_ = false;
    QMenu* menu_ = nullptr;
    std::vector<std::pair<std::string, QAction*>> actions_;
};

} // namespace ondavera
