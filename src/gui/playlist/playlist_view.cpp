/*
 * Shows one playback control's list as a tree of rows, paints the cells itself and lets the user
 * edit the list by menu, keyboard, mouse, text command and drag and drop. List messages refresh
 * the rows, and a per-item node, held by item identity, caches player index, colours, fonts and
 * height. Whatever changes what those caches rest on must reset them through InitNode, directly or
 * by ReinitRow or ReinitAll. A 50 ms timer compares what the playing rows should show with what
 * they showed last and repaints just the difference. Edits go to the playback control, mostly
 * bracketed by BeginUpdate and EndUpdate.
 */
#include "gui/playlist/playlist_view.h"

#include "core/instance/instance_routines.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/services/player_control_intf.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/text.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/icon_store.h"
#include "gui/framework/item_dialogs.h"
#include "gui/framework/progress_bar_paint.h"
#include "gui/framework/qt_colors.h"
#include "gui/lists/clipboard.h"
#include "gui/lists/prepare_files.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/containers/region_container.h"
#include "playlist/items/break_item.h"
#include "playlist/items/command_item.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/ramp_times.h"
#include "playlist/items/silence_item.h"
#include "playlist/items/stream_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/sources/audio_source.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>
#include <cctype>
#include <tuple>

namespace ondavera {

namespace {

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The first interface the item answers to decides the category, so the order of the queries counts
// for an item that answers to more than one. A null item and an item that answers to none both
// give picOther.
TPlaylistItemCategory CategoryOf(const Ref<IPlaylistItem>& item) {
    if (!item) {
        return picOther;
    }
    if (Query<IFilePlaylistItem>(item)) {
        return picFile;
    }
    if (Query<IStreamPlaylistItem>(item)) {
        return picStream;
    }
    if (Query<IBreakPlaylistItem>(item)) {
        return picBreak;
    }
    if (Query<ICommandPlaylistItem>(item)) {
        return picCommand;
    }
    if (Query<IContainerPlaylistItem>(item)) {
        return picContainer;
    }
    if (Query<IDummyPlaylistItem>(item)) {
        return picDummy;
    }
    return picOther;
}

// TDateTime counts days, TTimeValue counts steps of 100 ns: 86400 s times 10,000,000 gives the
// factor. A quarter of an hour, 15/1440 of a day, becomes 9,000,000,000. Rounding instead of
// truncating keeps a day fraction that lies just under a whole step from losing it.
TTimeValue DaysToTimeValue(TDateTime value) {
    return TTimeValue{static_cast<std::int64_t>(std::llround(value.Value * 864000000000.0))};
}

// In this format minutes are written "nn"; "mm" would mean the month. A value of 0.5 gives
// "12:00:00".
std::string LongTime(TDateTime value) {
    return FormatDateTime("hh:nn:ss", value);
}

bool InState(TPlayerState state, std::initializer_list<TPlayerState> states) {
    for (TPlayerState s : states) {
        if (s == state) {
            return true;
        }
    }
    return false;
}

// The cast is needed because isspace is undefined for negative values, and a plain char holding a
// UTF-8 byte above 127 can be negative.
bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// WORD, blanks, a name, blanks, then ON, OFF or ON/OFF at the end; the name may hold blanks.
bool ParseOptionCommand(const std::string& text, const std::string& word, std::string& name, std::string& how) {
    // The word must be followed by a blank, so a longer word that merely starts with it is
    // refused. The size is tested before text[word.size()] is read. On a refusal name and how stay
    // as they were.
    if (text.compare(0, word.size(), word) != 0 || text.size() <= word.size() || !IsBlank(text[word.size()])) {
        return false;
    }
    for (const char* ending : {"ON/OFF", "OFF", "ON"}) {
        const std::string e = ending;
        // The 3 covers the least that must lie between word and ending: a blank, one character of
        // a name, a blank. "GUIOPTION X ON" has 14 characters, 9 + 2 + 3, and just passes.
        if (text.size() < word.size() + e.size() + 3 || text.compare(text.size() - e.size(), e.size(), e) != 0) {
            continue;
        }
        const std::size_t end = text.size() - e.size();
        // The blank before the ending keeps "ON/OFF" from being taken for "OFF", where a slash
        // stands in front, and a name that merely ends in "ON" from losing its tail.
        if (!IsBlank(text[end - 1])) {
            continue;
        }
        std::size_t first = word.size();
        while (first < end && IsBlank(text[first])) {
            ++first;
        }
        std::size_t last = end;
        while (last > first && IsBlank(text[last - 1])) {
            --last;
        }
        // For "GUIOPTION ICONS ON/OFF" with the word "GUIOPTION", end is 16, first moves from 9 to
        // 10 and last from 16 to 15, so name is "ICONS" and how is "ON/OFF". If nothing but blanks
        // lies between, name is empty and the result is still true.
        name = text.substr(first, last - first);
        how = e;
        return true;
    }
    return false;
}

} // namespace

// Paints every cell itself and answers the measured row height.
class TPlaybackRowDelegate final : public QStyledItemDelegate {
public:
    explicit TPlaybackRowDelegate(TPlaybackTreeView& view) : QStyledItemDelegate(&view), view_(view) {}

    // The base paint is not called, so no style drawing gets under or over the cell. PaintCell
    // learns the selection from the state flag that drawRow sets for the whole row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        RunGuarded("TPlaybackTreeView.Paint", [&] {
            view_.PaintCell(*painter, option.rect, index.row(), index.column(),
                            (option.state & QStyle::State_Selected) != 0);
        });
    }
    // Asks the view for the height of the whole row, whichever column is meant; MeasureRow caches
    // it, so the repeated questions for one row are cheap. The 20 stands until the measurement has
    // assigned a value. The width is nominal, as the columns get theirs from the header.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        int height = 20;
        RunGuarded("TPlaybackTreeView.Measure", [&] {
            height = view_.MeasureRowAt(index.row());
        });
        return {40, height};
    }
    // The view answers this signal by laying out all its rows again, so naming the first cell is
    // enough. Callers reset the cached node heights beforehand, otherwise the new layout would
    // read the old ones.
    void Relayout() { emit sizeHintChanged(view_.Model().index(0, 0)); }

private:
    TPlaybackTreeView& view_;
};

namespace {

// The header marks the section under the mouse with the skin's colour.
class TPlaybackHeader final : public QHeaderView {
public:
    // Without mouse tracking the header would get move events just while a button is held, and the
    // section under the mouse would not be marked.
    explicit TPlaybackHeader(TPlaybackTreeView& view) : QHeaderView(Qt::Horizontal, &view), view_(view) {
        viewport()->setMouseTracking(true);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex == hot_) {
            // The style leaves the painter clipped to the label.
            painter->save();
            painter->setClipRect(rect);
            // QRect's bottom() is the last row inside the rectangle, so starting at bottom() - 1
            // with height 2 fills the last two pixel rows: 22 and 23 for a section that covers 0
            // to 23.
            painter->fillRect(QRect(rect.left(), rect.bottom() - 1, rect.width(), 2), ToQColor(view_.HeaderHotColor));
            painter->restore();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        SetHot(logicalIndexAt(event->position().toPoint()));
        QHeaderView::mouseMoveEvent(event);
    }
    // Leaving the header sends no further move event, so the mark is taken off here.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Leave) {
            SetHot(-1);
        }
        return QHeaderView::viewportEvent(event);
    }

private:
    // Mouse moves within one section leave the index as it is and cause no repaint.
    void SetHot(int section) {
        if (section != hot_) {
            hot_ = section;
            viewport()->update();
        }
    }
    TPlaybackTreeView& view_;
    int hot_ = -1;
};

} // namespace

// The order matters. The header must be in place before BuildColumns sizes its sections, the
// settings are read before ApplyGUIOptions acts on them, and the list is set last so that its rows
// arrive with options, skin and subscriptions ready. BuildColumns runs before LoadSkin, so its
// widths are measured with the fonts that hold without skin rules.
TPlaybackTreeView::TPlaybackTreeView(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl,
                                     IInstanceData* iInstance)
    : TPersistentListTreeView(parent, iInstance), playbackControl_(iPlaybackControl) {
    GUIOptions = DefaultPlaylistGUIOptions;
    setHeader(new TPlaybackHeader(*this));
    // The view paints its own drop mark and tracks the row under the mouse.
    setDropIndicatorShown(false);
    viewport()->setMouseTracking(true);
    setAccessibleName(Q(AccessibleName()));
    setUniformRowHeights(false);
    // The rows draw their own focus frame (see drawRow).
    setAllColumnsShowFocus(false);
    // setItemDelegate does not take ownership; the delegate is deleted with the view because the
    // view is its QObject parent.
    delegate_ = new TPlaybackRowDelegate(*this);
    setItemDelegate(delegate_);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    BuildColumns();
    timer_ = std::make_unique<TClockTimer>([this] { RunGuarded("TPlaybackTreeView.Timer", [this] { UpdateOverlay(); }); });
    // Twenty ticks a second move the progress bars and times. UpdateOverlay repaints nothing when
    // the shown texts and bar layouts are unchanged, which keeps the short interval affordable.
    timer_->SetInterval(std::chrono::milliseconds(50));
    timer_->Start();
    ReadSettings();
    ApplyGUIOptions();
    // The section name uses the index as it is, while spoken names and commands add one: index 0
    // reads "Playlist0" but is announced as playlist 1 and answers to "PLAYLIST 1 ...".
    const std::string numbered = "Playlist" + std::to_string(playbackControl_->GetIndex());
    LoadSkin({"Playlist", numbered});
    Subscribe(true);
    SetList(Ref<IBaseList>(playbackControl_));
}

TPlaybackTreeView::~TPlaybackTreeView() {
    // The timer goes first, so that no tick reaches a view that is being taken down. Unsubscribing
    // still needs the instance and the playback control, so it is done before the members are
    // destroyed.
    timer_.reset();
    Subscribe(false);
}

std::string TPlaybackTreeView::AccessibleName() const {
    std::string text = Translate("Playlist %d");
    // The placeholder is replaced by search and not by a format call, so a translation that lacks
    // "%d" is used as it stands.
    const auto at = text.find("%d");
    if (at != std::string::npos) {
        text.replace(at, 2, std::to_string(playbackControl_->GetIndex() + 1));
    }
    return text;
}

std::optional<std::string> TPlaybackTreeView::AccessibleItemName() const {
    if (Ref<IPlaylistItem> item = GetFocusedPlaylistItem()) {
        return item->GetTitle();
    }
    return std::nullopt;
}

// Connects the message queue to the remote controller, when there is one, and to the players, or
// disconnects it again. The flag makes a repeated call with the same value harmless, so a source
// is not subscribed twice. Both directions collect the sources anew.
void TPlaybackTreeView::Subscribe(bool on) {
    if (on == subscribed_) {
        return;
    }
    subscribed_ = on;
    std::vector<IObservable*> sources;
    if (Ref<IRemoteController> remote = instance_->GetRemoteController()) {
        sources.push_back(dynamic_cast<IObservable*>(remote.get()));
    }
    for (int i = 0; i < playbackControl_->GetPlayerCount(); ++i) {
        sources.push_back(dynamic_cast<IObservable*>(playbackControl_->GetPlayer(i)));
    }
    for (IObservable* source : sources) {
        // A source that does not offer IObservable comes out of the dynamic_cast as null and is
        // passed over.
        if (source) {
            on ? Queue().Subscribe(source) : Queue().Unsubscribe(source);
        }
    }
}

QFont TPlaybackTreeView::ToQFont(const TFont& font) const {
    return ToQtFont(font);
}

// Measures a sample text in the font that the skin rules give without an item, then adds room for
// margins. The sample should be as wide as the widest text the column is to hold.
int TPlaybackTreeView::ColumnWidthFor(const char* text, TPlaylistFontCategory category, int extra) {
    return QFontMetrics(ToQFont(GetNodeFont(nullptr, category, false))).horizontalAdvance(text) + extra;
}

// Names the columns and gives them their starting widths. The title stretches over whatever the
// other columns leave; LoadSkin and ApplyGUIOptions may change the layout later.
void TPlaybackTreeView::BuildColumns() {
    Columns() = QStringList{QString(), Tr("Time"), Tr("Title/Artist"), Tr("Duration"), Tr("Ramp"), Tr("End"),
                            Tr("Link")};
    Model().headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    QHeaderView* h = header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSectionsMovable(true);
    // The rows keep the playlist's order: no sorting by header clicks.
    h->setSectionsClickable(false);
    h->resizeSection(colIcon, 70);
    h->resizeSection(colTime, ColumnWidthFor("@@0:00:00", plfcDuration, 8));
    h->resizeSection(colDuration, ColumnWidthFor("0:00:00", plfcDuration, 16));
    h->resizeSection(colRamp, ColumnWidthFor("0:00", plfcRamp, 16));
    h->resizeSection(colEnd, ColumnWidthFor("CF", plfcRamp, 8));
    h->resizeSection(colLink, 32);
    h->setSectionResizeMode(colTitle, QHeaderView::Stretch);
    // Every change of the header's order or sizes asks for all rows again.
    connect(h, &QHeaderView::sectionMoved, this, Guarded("TPlaybackTreeView.ColumnMoved", [this](int, int, int) {
                ReinitAll();
            }));
    connect(h, &QHeaderView::sectionResized, this, Guarded("TPlaybackTreeView.ColumnResized", [this](int column, int, int) {
                // Comments wrap to the width of the title column, so row heights depend on that
                // column alone. Other columns can change width without a new layout being asked
                // for here.
                if (column == colTitle) {
                    RelayoutRows();
                }
            }));
}

// The current values are passed as the defaults, so a key that is not set leaves the option as it
// was. Without a configuration the built-in values stay.
void TPlaybackTreeView::ReadSettings() {
    Ref<IConfiguration> config = instance_->GetConfig();
    if (!config) {
        return;
    }
    const std::string section = "Playlist" + std::to_string(playbackControl_->GetIndex());
    GUIOptions = ReadPlaylistGUIOptions(*config, ccGUI, section, GUIOptions);
    ProgressBarOptions = ReadProgressBarOptions(*config, ccGUI, section, "ProgressBar", ProgressBarOptions);
    BacktimingPrefixFixed = config->ReadStringSafe(ccGUI, section, "BacktimingPrefixFixed", BacktimingPrefixFixed);
    BacktimingPrefixFixedSoft =
        config->ReadStringSafe(ccGUI, section, "BacktimingPrefixFixedSoft", BacktimingPrefixFixedSoft);
    BacktimingPrefixAbsolute =
        config->ReadStringSafe(ccGUI, section, "BacktimingPrefixAbsolute", BacktimingPrefixAbsolute);
    BacktimingPrefixRelative =
        config->ReadStringSafe(ccGUI, section, "BacktimingPrefixRelative", BacktimingPrefixRelative);
    TimeFormatDuration = config->ReadStringSafe(ccGUI, section, "TimeFormatDuration", TimeFormatDuration);
    TimeFormatRamp = config->ReadStringSafe(ccGUI, section, "TimeFormatRamp", TimeFormatRamp);
}

// Reads colours, column layout, icon size, overlay and the row and font rules from the skin
// sections named in s. Most keys fall back to the present value. Ends by refreshing the rows,
// since their cached colours and fonts come from the rules that were just replaced.
void TPlaybackTreeView::LoadSkin(const std::vector<std::string>& s) {
    Ref<IConfiguration> config = instance_->GetConfig();
    if (!config) {
        return;
    }
    auto ignored = [](const std::string& what) { DebugLog("Playlist skin: ignored value " + what); };
    ReadProgressBarColorsEx(*config, ccSkin, s, ProgressBarColors, ProgressBarColors);
    BackgroundColor = config->ReadColorEx(ccSkin, s, "BackgroundColor", BackgroundColor);
    SelectedFontColor = config->ReadColorEx(ccSkin, s, "SelectedFontColor", SelectedFontColor);
    FocusedSelectionColor = config->ReadColorEx(ccSkin, s, "FocusedSelectionColor", FocusedSelectionColor);
    UnfocusedSelectionColor = config->ReadColorEx(ccSkin, s, "UnfocusedSelectionColor", UnfocusedSelectionColor);
    GridLineColor = config->ReadColorEx(ccSkin, s, "GridLineColor", GridLineColor);
    BorderColor = config->ReadColorEx(ccSkin, s, "BorderColor", BorderColor);
    DisabledColor = config->ReadColorEx(ccSkin, s, "DisabledColor", DisabledColor);
    DropMarkColor = config->ReadColorEx(ccSkin, s, "DropMarkColor", DropMarkColor);
    DropTargetBorderColor = config->ReadColorEx(ccSkin, s, "DropTargetBorderColor", DropTargetBorderColor);
    DropTargetColor = config->ReadColorEx(ccSkin, s, "DropTargetColor", DropTargetColor);
    FocusedSelectionBorderColor =
        config->ReadColorEx(ccSkin, s, "FocusedSelectionBorderColor", FocusedSelectionBorderColor);
    HeaderHotColor = config->ReadColorEx(ccSkin, s, "HeaderHotColor", HeaderHotColor);
    // HotColor is optional, and being unset means that hovering changes nothing. Reading the key
    // as text with an empty default tells a missing key from a real colour value.
    if (!config->ReadStringEx(ccSkin, s, "HotColor", "").empty()) {
        HotColor = config->ReadColorEx(ccSkin, s, "HotColor", 0);
    }
    SelectionRectangleBlendColor =
        config->ReadColorEx(ccSkin, s, "SelectionRectangleBlendColor", SelectionRectangleBlendColor);
    SelectionRectangleBorderColor =
        config->ReadColorEx(ccSkin, s, "SelectionRectangleBorderColor", SelectionRectangleBorderColor);
    TreeLineColor = config->ReadColorEx(ccSkin, s, "TreeLineColor", TreeLineColor);
    UnfocusedSelectionBorderColor =
        config->ReadColorEx(ccSkin, s, "UnfocusedSelectionBorderColor", UnfocusedSelectionBorderColor);
    // The default of -2 marks a missing key. A skin may give -1, which matches no column: no cell
    // then draws the comment button or makes room for it. MainColumnFromSkin keeps ApplyGUIOptions
    // from choosing a column itself afterwards.
    const int mainColumn = config->ReadIntegerEx(ccSkin, s, "MainColumn", -2);
    if (mainColumn >= -1) {
        mainColumn_ = mainColumn;
        MainColumnFromSkin = true;
    }
    SolidGridLines = config->ReadStringEx(ccSkin, s, "GridLineStyle", "dotted") == "solid";
    ProgressBarHeight = config->ReadIntegerEx(ccSkin, s, "ProgressBarHeight", ProgressBarHeight);
    HorzGridLines = config->ReadOnOffEx(ccSkin, s, "GridLines", true);
    VertGridLines = config->ReadOnOffEx(ccSkin, s, "VertGridLines", false);
    HideSelection = config->ReadOnOffEx(ccSkin, s, "HideSelection", false);

    QHeaderView* h = header();
    const std::string widths = config->ReadStringEx(ccSkin, s, "ColWidths", "");
    if (!widths.empty()) {
        // From here on ApplyGUIOptions leaves the icon column and the width of the time column
        // alone, so a later change of options does not undo the skin's layout.
        CustomColumnLayout = true;
        // Sets all sections back to Interactive, the stretched title included, so that a fixed
        // width given for the title takes hold. Columns marked AutoSize are stretched again below.
        h->setSectionResizeMode(QHeaderView::Interactive);
        const auto entries = ParseColumnWidths(widths, ColumnCount, ignored);
        for (std::size_t c = 0; c < entries.size(); ++c) {
            const int column = static_cast<int>(c);
            switch (entries[c].kind) {
            case TColumnWidth::AutoSize:
                h->setSectionHidden(column, false);
                h->setSectionResizeMode(column, QHeaderView::Stretch);
                break;
            case TColumnWidth::Hide:
                h->setSectionHidden(column, true);
                break;
            case TColumnWidth::Width:
                h->setSectionHidden(column, false);
                h->resizeSection(column, entries[c].width);
                break;
            case TColumnWidth::Keep:
                break;
            }
        }
    }
    for (int column : ParseColumnIndices(config->ReadStringEx(ccSkin, s, "HideColumns", ""), ColumnCount, ignored)) {
        if (column >= 0) {
            h->setSectionHidden(column, true);
        }
    }
    const auto order = ParseColumnIndices(config->ReadStringEx(ccSkin, s, "ColumnOrder", ""), ColumnCount, ignored);
    // Puts the listed columns at positions 0, 1, 2 and so on; the rest follow in the order they
    // had. With "3,1" column 3 moves to the front, giving 3 0 1 2 4 5 6, then column 1 moves from
    // position 2 to 1, giving 3 1 0 2 4 5 6. visualIndex has to be asked anew in each round,
    // because the earlier moves shift positions.
    for (std::size_t p = 0; p < order.size() && p < static_cast<std::size_t>(ColumnCount); ++p) {
        if (order[p] >= 0) {
            h->moveSection(h->visualIndex(order[p]), static_cast<int>(p));
        }
    }
    TitlePercentage = config->ReadIntegerEx(ccSkin, s, "TitlePercentage", TitlePercentage);
    const int iconSize = config->ReadIntegerEx(ccSkin, s, "IconSize", 0);
    // A size from the skin is fixed. Otherwise MeasureRow derives the size from the row height.
    if (iconSize > 0) {
        IconSize = iconSize;
        IconSizeFixed = true;
    }
    config->ReadFontEx(ccSkin, s, "Overlay", OverlayFont);
    // The overlay has a background just when the skin names one, hence the extra flag; without it
    // the text is painted straight over the rows.
    if (!config->ReadStringEx(ccSkin, s, "OverlayBackgroundColor", "").empty()) {
        OverlayBackgroundColor = config->ReadColorEx(ccSkin, s, "OverlayBackgroundColor", OverlayBackgroundColor);
        OverlayBackgroundSet = true;
    }
    OverlayPosition = config->ReadStringEx(ccSkin, s, "OverlayPosition", OverlayPosition);
    OverlayPaddingX = config->ReadIntegerEx(ccSkin, s, "OverlayPaddingX", OverlayPaddingX);
    OverlayPaddingY = config->ReadIntegerEx(ccSkin, s, "OverlayPaddingY", OverlayPaddingY);

    // Empties the lists first, so that loading another skin does not leave rules of the former one
    // in force.
    SkinRules.Clear();
    std::vector<std::string> lines;
    if (Ref<IStrings> values = config->ReadSectionValuesEx(ccSkin, s)) {
        for (int i = 0; i < values->GetCount(); ++i) {
            lines.push_back(values->GetItem(i));
        }
    }
    ParseSkinRules(
        lines, SkinRules,
        [&](const std::string& text) {
            // The store's own conversion: write-free, through a scratch key is not possible, so
            // the same rules: "#RRGGBB" or a decimal number.
            if (!text.empty() && text[0] == '#') {
                std::int32_t rgb = 0;
                if (text.size() != 7 || !TryStrToInt("$" + text.substr(1), rgb)) {
                    throw EConvertError("'" + text + "' is not a valid colour");
                }
                // TColor keeps red in the lowest byte and blue in the third, the reverse of
                // "#RRGGBB", so the outer bytes change places. "#FF8000" is read as 0xFF8000 and
                // becomes 0x0080FF.
                return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
            }
            // Text without a leading "#" is taken as a number, and text that is no number gives 0,
            // which is black.
            return static_cast<TColor>(StrToIntDef(text, 0));
        },
        ignored);
    // The cells fill their own background; the palette colours the area that no row covers.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, ToQColor(BackgroundColor));
    viewport()->setPalette(palette);
    ReinitAll();
}

// Brings header, columns and nodes in line with GUIOptions. The menu and the text commands call it
// after changing an option, progress bar options included, because those change row heights as
// well.
void TPlaybackTreeView::ApplyGUIOptions() {
    header()->setVisible(GUIOptions.Contains(plgoColumnHeaders));
    if (!CustomColumnLayout) {
        header()->setSectionHidden(colIcon, !GUIOptions.Contains(plgoIcons));
        if (!MainColumnFromSkin) {
            mainColumn_ = GUIOptions.Contains(plgoIcons) ? colIcon : colTime;
        }
        // The main column gives up 24 pixels on its left to the comment button, see PaintCell.
        // When that is the time column it gets 32 pixels of extra room instead of 8, the same 24
        // more.
        header()->resizeSection(colTime, ColumnWidthFor("@@0:00:00", plfcDuration, mainColumn_ == colTime ? 32 : 8));
    }
    // Sets the open or closed state of all comments to the option's value, so comments the user
    // opened or closed one by one lose that state here.
    for (auto& [id, node] : nodes_) {
        if (node.hasButton) {
            node.expanded = GUIOptions.Contains(plgoExpandComments);
        }
    }
    ReinitAll();
}

// ---- rows ----

TPlaybackTreeView::TNodeData& TPlaybackTreeView::Node(const Ref<IPlaylistItem>& item) {
    // Finds the item's node or creates and fills it. The map's elements stay where they are when
    // others are added, so a caller may keep the reference across further Node calls, as PaintCell
    // does. Pruning in HandleMessage replaces the map and ends such references.
    auto [it, added] = nodes_.try_emplace(ItemIdentity(item));
    if (added) {
        InitNode(item, it->second);
    }
    return it->second;
}

// Reads player and comment state from the item again and drops the cached colour, fonts and
// height. It serves new and existing nodes alike.
void TPlaybackTreeView::InitNode(const Ref<IPlaylistItem>& item, TNodeData& node) {
    node.playerIndex = item ? playbackControl_->GetPlayerOfItem(item) : -1;
    const bool comment = item && !item->GetComment().empty();
    // A comment that has just appeared takes its open state from the option. An item that had a
    // comment and still has one falls in neither branch, so the user's own choice survives a
    // refresh.
    if (!node.hasButton && comment) {
        node.hasButton = true;
        node.expanded = GUIOptions.Contains(plgoExpandComments);
    } else if (node.hasButton && !comment) {
        node.hasButton = false;
        node.expanded = false;
    }
    node.rowColor.reset();
    node.fonts = {};
    // A negative height means not measured; the next MeasureRow call works it out.
    node.height = -1;
}

// For changes that touch heights alone, such as a new width of the title column. Colours, fonts
// and player index stay cached, which makes this cheaper than ReinitAll.
void TPlaybackTreeView::RelayoutRows() {
    for (auto& [id, node] : nodes_) {
        node.height = -1;
    }
    delegate_->Relayout();
    viewport()->update();
}

void TPlaybackTreeView::ReinitAll() {
    for (const Ref<IInterface>& row : Model().Rows()) {
        auto item = Query<IPlaylistItem>(row);
        // Node fills a node that it creates, but hands back an existing one untouched, so the call
        // of InitNode is what refreshes the rows already known.
        InitNode(item, Node(item));
    }
    delegate_->Relayout();
    viewport()->update();
}

void TPlaybackTreeView::ReinitRow(int row) {
    auto item = Query<IPlaylistItem>(Model().Item(row));
    if (!item) {
        return;
    }
    TNodeData& node = Node(item);
    // The old height has to be kept before InitNode sets it to -1. The whole layout is renewed
    // when the new height differs, for example when a player starts and the row grows by the
    // progress bar; otherwise a repaint of this row is enough.
    const int height = node.height;
    InitNode(item, node);
    if (MeasureRow(item) != height) {
        delegate_->Relayout();
    }
    Model().RowChanged(row);
}

// The result is null for an item on no player. The index is a cached one, so it is checked against
// the player count before use.
IPlayerControl* TPlaybackTreeView::PlayerOf(const TNodeData& node) const {
    if (node.playerIndex < 0 || node.playerIndex >= playbackControl_->GetPlayerCount()) {
        return nullptr;
    }
    return playbackControl_->GetPlayer(node.playerIndex);
}

// Gathers what the skin rules match against. Colour and fonts are cached from these facts, so a
// change of state, type, category or history flag has to go through InitNode to show; the odd or
// even place is watched by CheckParity.
TSkinRowFacts TPlaybackTreeView::Facts(const Ref<IPlaylistItem>& item, const TNodeData& node) {
    TSkinRowFacts facts;
    if (!item) {
        return facts;
    }
    IPlayerControl* player = PlayerOf(node);
    facts.state = player ? RowState(true, player->GetPFL(), player->GetIsNext(), player->GetState()) : psEmpty;
    facts.itemType = item->GetItemType();
    facts.category = CategoryOf(item);
    facts.history = item->GetHistoryFlag();
    // An item that is not in the list has index -1, and -1 % 2 is -1 in C++, so it counts as even.
    facts.odd = ListIndex(item) % 2 == 1;
    return facts;
}

// Gives the item's place in the playback control, or -1. The read section is left on the exception
// path as well, since a section that stays open would keep blocking whatever waits for it.
int TPlaybackTreeView::ListIndex(const Ref<IPlaylistItem>& item) {
    const Ref<IInterface> wanted(item);
    playbackControl_->BeginRead();
    int index = -1;
    try {
        // Rows follow the list's order: the row being painted or measured is checked first,
        // so a long list is not searched per cell.
        if (rowHint_ >= 0 && rowHint_ < playbackControl_->GetCount() &&
            ItemIdentity(playbackControl_->GetListItem(rowHint_)) == ItemIdentity(wanted)) {
            index = rowHint_;
        } else {
            index = playbackControl_->IndexOf(wanted);
        }
    } catch (...) {
        playbackControl_->EndRead();
        throw;
    }
    playbackControl_->EndRead();
    return index;
}

// The counterpart of ListIndex for the rows of the view. The two can differ while the model has
// not yet caught up with a change of the list.
int TPlaybackTreeView::RowIndex(const Ref<IPlaylistItem>& item) {
    if (rowHint_ >= 0 && ItemIdentity(Model().Item(rowHint_)) == ItemIdentity(Ref<IInterface>(item))) {
        return rowHint_;
    }
    return RowOf(Ref<IInterface>(item));
}

// Colours and fonts cached for a row hold while its place stays odd or even.
void TPlaybackTreeView::CheckParity(const Ref<IPlaylistItem>& item, TNodeData& node) {
    const bool odd = ListIndex(item) % 2 == 1;
    if (node.odd != odd) {
        node.odd = odd;
        node.rowColor.reset();
        node.fonts = {};
    }
}

TPlayerState TPlaybackTreeView::GetRowState(const Ref<IPlaylistItem>& iItem) {
    return Facts(iItem, Node(iItem)).state;
}

// A null item gives white. The cached colour is used until InitNode or a change of parity drops
// it, so the rules are not matched again for each cell painted.
TColor TPlaybackTreeView::GetRowColor(const Ref<IPlaylistItem>& iItem) {
    if (!iItem) {
        return 0xFFFFFF;
    }
    TNodeData& node = Node(iItem);
    CheckParity(iItem, node);
    if (!node.rowColor) {
        node.rowColor = SkinRowColor(SkinRules, Facts(iItem, node), iItem->GetColored(), iItem->GetColor(),
                                     GUIOptions.Contains(plgoFixedItemColors));
    }
    return *node.rowColor;
}

// Works in two layers. The rules' font is cached per item and category; the colours for disabled,
// selected and hovered rows are put on a copy at each call, because they change without a refresh
// of the node. Pass iApplySelected as false for measuring or where the cell has a colour of its
// own.
TFont TPlaybackTreeView::GetNodeFont(const Ref<IPlaylistItem>& iItem, TPlaylistFontCategory iCategory,
                                     bool iApplySelected) {
    if (!iItem) {
        return SkinItemFont(SkinRules, TSkinRowFacts{}, iCategory);
    }
    TNodeData& node = Node(iItem);
    CheckParity(iItem, node);
    auto& cached = node.fonts[static_cast<std::size_t>(iCategory)];
    if (!cached) {
        cached = SkinItemFont(SkinRules, Facts(iItem, node), iCategory);
    }
    TFont font = *cached;
    if (iItem->GetDisabled()) {
        font.Color = DisabledColor;
    }
    if (iApplySelected) {
        const int row = RowIndex(iItem);
        const bool selected = row >= 0 && selectionModel()->isRowSelected(row, {});
        // The selection colour needs the keyboard focus. A selected row in a view without focus
        // can still take the hover colour, and a disabled item loses its colour to either of them.
        if (selected && hasFocus()) {
            font.Color = SelectedFontColor;
        } else if (HotColor && row >= 0 && row == hotRow_) {
            font.Color = *HotColor;
        }
    }
    return font;
}

int TPlaybackTreeView::GetFontHeight(const Ref<IPlaylistItem>& iItem, TPlaylistFontCategory iCategory) {
    const TFont font = GetNodeFont(iItem, iCategory, false);
    // Heights are shared between rows by name, size and style, for instance "Arial/16/0". Colour
    // is left out because it does not change the height. A new skin needs no clearing here, as
    // other fonts make other keys.
    const std::string key = font.Name + "/" + std::to_string(font.Size) + "/" + std::to_string(font.Style);
    auto it = fontHeights_.find(key);
    if (it == fontHeights_.end()) {
        it = fontHeights_.emplace(key, QFontMetrics(ToQFont(font)).height()).first;
    }
    return it->second;
}

// The height of a row without comment and progress bar, by the same formula as MeasureRow: with
// fonts 20 and 18 pixels high it is 48 when extended and 28 when not.
int TPlaybackTreeView::PlainRowHeight() {
    const int title = GetFontHeight(nullptr, plfcTitle);
    const int artist = GetFontHeight(nullptr, plfcArtist);
    return GUIOptions.Contains(plgoExtended) ? title + artist + 10 : std::max(title, artist) + 8;
}

int TPlaybackTreeView::MeasureRowAt(int row) {
    // The hint spares ListIndex a search of the list while this row is being measured.
    const TRowHint hint(*this, row);
    return MeasureRow(Query<IPlaylistItem>(Model().Item(row)));
}

// Adds up the text lines, the progress bar while the row shows one, and the wrapped comment while
// it is open. What is counted here must agree with what PaintCell draws, or the parts overlap. A
// row that holds no playlist item gets 20.
int TPlaybackTreeView::MeasureRow(const Ref<IPlaylistItem>& iItem) {
    if (!iItem) {
        return 20;
    }
    TNodeData& node = Node(iItem);
    if (node.height >= 0) {
        return node.height;
    }
    const int title = GetFontHeight(iItem, plfcTitle);
    const int artist = GetFontHeight(iItem, plfcArtist);
    int height = GUIOptions.Contains(plgoExtended) ? title + artist + 10 : std::max(title, artist) + 8;
    if (!IconSizeFixed) {
        // Rounds down to a multiple of 8 and stops at 64: a height of 45 gives 40, one of 70 gives
        // 64. This is taken before bar and comment are added, so a playing row or an open comment
        // does not enlarge the icon.
        IconSize = std::min(64, height / 8 * 8);
    }
    if (IPlayerControl* player = PlayerOf(node); player && ProgressBarOptions.Contains(pboEnabled)) {
        // The same states in which PaintCell draws the bar. A row that enters or leaves them has
        // to be measured again, which ReinitRow does on a player message.
        if (player->GetPFL() || InState(player->GetState(), {psPlaying, psFading, psEOF})) {
            height += ProgressBarHeight + 4;
        }
    }
    if (node.hasButton && node.expanded) {
        // The 4 pixels are the margins of 2 left and right in the title cell. The lower bound of 1
        // keeps the width valid when the column is hidden or very narrow. The tall rectangle
        // merely leaves the text room to wrap.
        const int width = std::max(1, header()->sectionSize(colTitle) - 4);
        const QFontMetrics metrics(ToQFont(GetNodeFont(iItem, plfcComment, false)));
        height += metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, Q(iItem->GetComment())).height() + 4;
    }
    node.height = height;
    return height;
}

bool TPlaybackTreeView::CommentExpanded(const Ref<IPlaylistItem>& iItem) {
    const TNodeData& node = Node(iItem);
    return node.hasButton && node.expanded;
}

bool TPlaybackTreeView::HasCommentButton(const Ref<IPlaylistItem>& iItem) {
    return Node(iItem).hasButton;
}

// Without a comment there is nothing to toggle. The cached height is dropped before the layout is
// renewed, otherwise the row would keep its old size.
void TPlaybackTreeView::ToggleComment(const Ref<IPlaylistItem>& iItem) {
    TNodeData& node = Node(iItem);
    if (!node.hasButton) {
        return;
    }
    node.expanded = !node.expanded;
    node.height = -1;
    delegate_->Relayout();
    viewport()->update();
}

// Searches the rows one by one; -1 means that the view does not show the object. Rows that are no
// IUpdateObject are passed over.
int TPlaybackTreeView::FindRowByObjectID(TObjectID iID) {
    const auto& rows = Model().Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (auto object = Query<IUpdateObject>(rows[row]); object && object->GetObjectID() == iID) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// ---- texts of the cells ----

std::string TPlaybackTreeView::StateText(const Ref<IPlaylistItem>& iItem) {
    // Collects the facts for PlaylistStateText. For an item on no player the player facts keep
    // their defaults, with onPlayer false.
    TStateTextFacts facts;
    facts.isBreak = Query<IBreakPlaylistItem>(iItem) != nullptr;
    facts.isCommand = Query<ICommandPlaylistItem>(iItem) != nullptr;
    if (IPlayerControl* player = PlayerOf(Node(iItem))) {
        facts.onPlayer = true;
        facts.playerState = player->GetState();
        facts.pfl = player->GetPFL();
        facts.isNext = player->GetIsNext();
        facts.caption = player->GetCaption();
    }
    facts.automation = playbackControl_->GetAutomation();
    facts.playerName = GUIOptions.Contains(plgoPlayerName);
    return PlaylistStateText(facts);
}

// Picks the time for the row in order of certainty: the real start for history items, the real
// start of an item on an active player, a fixed time, an estimate, then "?". The prefix in front
// of the time tells the reader which kind it is. Negative values stand for no time.
std::string TPlaybackTreeView::StartTimeText(const Ref<IPlaylistItem>& iItem) {
    if (!GUIOptions.Contains(plgoBacktiming)) {
        return {};
    }
    if (iItem->GetHistoryFlag()) {
        const TDateTime real = iItem->GetStartTime(sttReal);
        return real.Value < 0 ? std::string() : LongTime(real);
    }
    // Follows the history test on purpose of the order: an item already played still shows its
    // real start even when it is disabled or takes no part in backtiming.
    if (iItem->GetOptions().Contains(pioNoBacktiming) || iItem->GetDisabled()) {
        return {};
    }
    IPlayerControl* player = PlayerOf(Node(iItem));
    // A player in one of these states may still have no real start time. The code then falls
    // through to the computed times below.
    if (player && InState(player->GetState(), {psPlaying, psFading, psEOF, psPaused, psStopped})) {
        const TDateTime real = iItem->GetStartTime(sttReal);
        if (real.Value >= 0) {
            return BacktimingPrefixAbsolute + LongTime(real);
        }
    }
    const int index = ListIndex(iItem);
    if (index < 0) {
        return {};
    }
    // A fixed time wins over the estimate. pioSoftFixedTime changes the prefix and not the time.
    const TDateTime fixed = playbackControl_->GetBacktiming(index, btEffectiveFixed);
    if (fixed.Value >= 0) {
        return (iItem->GetOptions().Contains(pioSoftFixedTime) ? BacktimingPrefixFixedSoft : BacktimingPrefixFixed) +
               LongTime(fixed);
    }
    const TDateTime estimated = playbackControl_->GetBacktiming(index, btEstimated);
    if (estimated.Value >= 0) {
        return BacktimingPrefixRelative + LongTime(estimated);
    }
    return "?";
}

// A break shows the time since the last break, or nothing unless plgoBreakDuration is set. Other
// items show the time left while a player holds them and plgoShowPosition is on, else their full
// length. UpdateOverlay compares this text to see whether the cell has to be repainted.
std::string TPlaybackTreeView::DurationText(const Ref<IPlaylistItem>& iItem) {
    const bool truncate = GUIOptions.Contains(plgoTruncateTime);
    if (Query<IBreakPlaylistItem>(iItem)) {
        if (!GUIOptions.Contains(plgoBreakDuration)) {
            return {};
        }
        const int index = ListIndex(iItem);
        // An index of -1 must not reach GetBacktiming, so it is turned into NoBacktime, which is
        // meant to fall under the negative test below.
        const TDateTime since = index < 0 ? NoBacktime : playbackControl_->GetBacktiming(index, btSinceLastBreak);
        return since.Value < 0 ? std::string() : FormatTimeValue(TimeFormatDuration, truncate, DaysToTimeValue(since));
    }
    if (GUIOptions.Contains(plgoShowPosition)) {
        if (IPlayerControl* player = PlayerOf(Node(iItem))) {
            // With a display end of 200 s and a position of 150 s the cell shows 50 s. A source
            // that cannot report a position leads on to the plain duration.
            if (auto source = Query<ICueableAudioSource>(player->GetSource())) {
                return FormatTimeValue(TimeFormatDuration, truncate,
                                       iItem->GetEffectiveDisplayEnd() - source->GetPosition());
            }
        }
    }
    const TTimeValue duration = iItem->GetEffectiveDisplayDuration();
    if (duration > TTimeValue{0}) {
        return FormatTimeValue(TimeFormatDuration, truncate, duration);
    }
    return GUIOptions.Contains(plgoAlwaysShowDuration) ? FormatTimeValue(TimeFormatDuration, truncate, TTimeValue{0})
                                                        : std::string();
}

// A position is passed on just when plgoShowPosition is on and the player's source can report one;
// otherwise it stays empty and the ramp times are formatted without it.
std::string TPlaybackTreeView::RampText(const Ref<IPlaylistItem>& iItem) {
    std::optional<TTimeValue> position;
    if (GUIOptions.Contains(plgoShowPosition)) {
        if (IPlayerControl* player = PlayerOf(Node(iItem))) {
            if (auto source = Query<ICueableAudioSource>(player->GetSource())) {
                position = source->GetPosition();
            }
        }
    }
    return FormatRampTimesEx(iItem, position, TimeFormatRamp, GUIOptions.Contains(plgoNearestRamp),
                             GUIOptions.Contains(plgoTruncateTime), GUIOptions.Contains(plgoAlwaysShowRamp));
}

// ---- painting ----

void TPlaybackTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cells paint their own background; the tree adds nothing but what they paint.
    QStyleOptionViewItem plain = option;
    // The selected state is set again from the selection of the whole row, so all cells of the row
    // agree. Taking off the focus state keeps the style's focus drawing away; the frame below
    // replaces it.
    plain.state &= ~QStyle::State_Selected;
    plain.state &= ~QStyle::State_HasFocus;
    if (selectionModel()->isRowSelected(index.row(), {})) {
        plain.state |= QStyle::State_Selected;
    }
    QTreeView::drawRow(painter, plain, index);
    // The focus frame of the current row as one plain rectangle: the style strokes a rounded
    // path over the whole row, which on every repaint of a playing row's cells cost more than
    // the cells themselves.
    const QModelIndex current = currentIndex();
    if ((hasFocus() || viewport()->hasFocus()) && current.isValid() && current.row() == index.row() &&
        current.parent() == index.parent() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter->save();
        painter->setPen(QPen(palette().color(QPalette::Highlight), 0));
        painter->setBrush(Qt::NoBrush);
        // The header's offset is the horizontal scroll position. Starting at its negative and
        // using the header's full length makes the frame span all visible columns, including parts
        // scrolled out of sight.
        const QRect row(-header()->offset(), option.rect.top(), header()->length(), option.rect.height());
        // drawRect with a one pixel pen covers one pixel more than the rectangle's width and
        // height, so one is taken off to keep the lines inside the row.
        painter->drawRect(row.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    const QRect row(-header()->offset(), option.rect.top(), header()->length(), option.rect.height());
    const bool focused = hasFocus();
    // The drop mark takes precedence: a row under a drag shows the target frame and not the
    // selection frame as well.
    if (index.row() == dropRow_) {
        painter->save();
        painter->setPen(QPen(ToQColor(DropTargetBorderColor), 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(row.adjusted(0, 0, -1, -1));
        // Where the drop lands: above or below the row.
        painter->fillRect(QRect(row.left(), dropBelow_ ? row.bottom() - 1 : row.top(), row.width(), 2),
                          ToQColor(DropMarkColor));
        painter->restore();
    } else if (selectionModel()->isRowSelected(index.row(), {}) && (focused || !HideSelection)) {
        painter->save();
        painter->setPen(QPen(ToQColor(focused ? FocusedSelectionBorderColor : UnfocusedSelectionBorderColor), 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(row.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

void TPlaybackTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    TPersistentListTreeView::currentChanged(current, previous);
    // The frame spans the row: both rows are repainted whole.
    for (const QModelIndex& index : {previous, current}) {
        if (index.isValid()) {
            const QRect cell = visualRect(index);
            viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
        }
    }
}

QRect TPlaybackTreeView::IconRectOf(const Ref<IPlaylistItem>& iItem) {
    return Node(iItem).iconRect;
}

// Schedules a repaint of a single cell; Qt joins such requests, so several in one timer tick cost
// one paint.
void TPlaybackTreeView::RepaintCell(int row, int column) {
    viewport()->update(visualRect(Model().index(row, column)));
}

// Paints one cell: background, grid, comment button, then the content of the column, and last the
// progress bar over the title. The caller gives the cell's rectangle in viewport coordinates.
// Heights and margins here belong together with MeasureRow, TitleBarRect and mouseReleaseEvent.
void TPlaybackTreeView::PaintCell(QPainter& painter, const QRect& rect, int row, int column, bool selected) {
    auto item = Query<IPlaylistItem>(Model().Item(row));
    if (!item) {
        return;
    }
    const TRowHint hint(*this, row);
    // The rows follow the list by messages, so a row may still be there after its item has left
    // the playback control. Such a row is left unpainted until the message arrives.
    if (ListIndex(item) < 0) {
        return;
    }
    TNodeData& node = Node(item);
    const bool focused = hasFocus();
    const bool showSelected = selected && (focused || !HideSelection);
    const TColor rowColor = GetRowColor(item);
    painter.save();
    painter.setClipRect(rect);
    // The drop target outranks the selection, and the selection outranks the row's own colour.
    // With HideSelection on, a selected row looks like the others while the view has no focus.
    painter.fillRect(rect, row == dropRow_   ? ToQColor(DropTargetColor)
                           : showSelected ? ToQColor(focused ? FocusedSelectionColor : UnfocusedSelectionColor)
                                          : ToQColor(rowColor));
    QPen grid(ToQColor(GridLineColor));
    grid.setStyle(SolidGridLines ? Qt::SolidLine : Qt::DotLine);
    painter.setPen(grid);
    if (HorzGridLines) {
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    if (VertGridLines) {
        painter.drawLine(rect.topRight(), rect.bottomRight());
    }
    QRect content = rect;
    if (column == mainColumn_ && GUIOptions.Contains(plgoCommentButtons)) {
        if (node.hasButton) {
            // The button is a 13 pixel box with a minus sign; the vertical stroke added below
            // makes it a plus while the comment is closed.
            const QRect button(rect.left() + 5, rect.top() + 5, 13, 13);
            painter.setPen(Qt::darkGray);
            painter.setBrush(Qt::white);
            painter.drawRect(button);
            painter.drawLine(button.left() + 3, button.center().y(), button.right() - 3, button.center().y());
            if (!node.expanded) {
                painter.drawLine(button.center().x(), button.top() + 3, button.center().x(), button.bottom() - 3);
            } else {
                // The tree line from the open button down along the comment.
                painter.setPen(QPen(ToQColor(TreeLineColor), 1, Qt::DotLine));
                painter.drawLine(button.center().x(), button.bottom() + 2, button.center().x(), rect.bottom() - 2);
            }
        }
        // The room is left free in rows without a comment too, so the contents line up.
        // mouseReleaseEvent takes clicks within the same 24 pixels as meant for the button, and
        // TitleBarRect shifts by the same amount.
        content.setLeft(content.left() + 24);
    }
    // Sets font and pen together, so a call also replaces a pen colour chosen before it. The font
    // is returned for callers that alter it further.
    auto setFont = [&](TPlaylistFontCategory category, bool applySelected) {
        const TFont font = GetNodeFont(item, category, applySelected);
        painter.setFont(ToQFont(font));
        painter.setPen(ToQColor(font.Color));
        return font;
    };
    IPlayerControl* player = PlayerOf(node);
    switch (column) {
    case colIcon: {
        std::string name;
        // The first match gives the icon. Disabled and history come before the kind of item, and
        // the region container is asked for before the container, so that an item answering to
        // both shows the more special icon. An item that matches nothing has no icon.
        if (item->GetDisabled()) {
            name = "icon_error";
        } else if (item->GetHistoryFlag()) {
            name = "icon_history";
        } else if (Query<ISilencePlaylistItem>(item)) {
            name = "icon_silence";
        } else if (Query<IRegionContainerPlaylistItem>(item)) {
            name = "icon_regioncontainer";
        } else if (Query<IContainerPlaylistItem>(item)) {
            name = "icon_container";
        } else if (Query<IStreamPlaylistItem>(item)) {
            name = "icon_stream";
        } else if (Query<ICommandPlaylistItem>(item)) {
            name = "icon_command";
        } else if (Query<IFilePlaylistItem>(item)) {
            name = "icon_file";
        } else if (Query<IDummyPlaylistItem>(item)) {
            name = "icon_dummy";
        } else if (Query<IBreakPlaylistItem>(item)) {
            name = "icon_break";
        }
        if (!name.empty()) {
            const QImage& image = PNGStore().GetSizedPNG(name, std::max(8, IconSize));
            const QRect target(content.center().x() - image.width() / 2, content.center().y() - image.height() / 2,
                               image.width(), image.height());
            painter.drawImage(target.topLeft(), image);
            // Kept relative to the cell, so it stays valid when the view scrolls;
            // mouseReleaseEvent compares it with a point that is relative to the cell as well.
            node.iconRect = target.translated(-rect.left(), -rect.top());
        }
        break;
    }
    case colTime: {
        const QRect area = content.adjusted(2, 2, -2, -2);
        // With player colours on, the selection and hover colours are left out, since the text
        // stands on the player's colour and not on the selection's.
        setFont(plfcPlayerName, !GUIOptions.Contains(plgoPlayerColors));
        const std::string state = StateText(item);
        if (GUIOptions.Contains(plgoPlayerColors) && player) {
            const TColor playerColor = player->GetColor();
            QPainterPath path;
            path.addRoundedRect(area, 4, 4);
            // An active player fills the box with its colour; otherwise the box has the row's
            // colour and the player's colour goes to outline and text.
            if (InState(player->GetState(), {psLoaded, psPlaying, psFading, psPaused})) {
                painter.fillPath(path, ToQColor(playerColor));
                painter.setPen(Qt::black);
            } else {
                painter.fillPath(path, ToQColor(rowColor));
                painter.setPen(ToQColor(playerColor));
            }
            painter.drawPath(path);
            if (!InState(player->GetState(), {psLoaded, psPlaying, psFading, psPaused})) {
                painter.setPen(ToQColor(playerColor));
            } else {
                painter.setPen(ToQColor(GetNodeFont(item, plfcPlayerName, false).Color));
            }
        }
        const std::string start = StartTimeText(item);
        if (!start.empty()) {
            QRect below = area;
            // An extended row has space for two lines: the state word on top, the start time
            // below. A plain row has one line, and a start time takes the place of the state word
            // there.
            if (GUIOptions.Contains(plgoExtended) && !state.empty()) {
                const int height = painter.fontMetrics().height();
                painter.drawText(QRect(area.left(), area.top() + 2, area.width(), height), Qt::AlignHCenter, Q(state));
                below.setTop(area.top() + 2 + height);
            }
            // Comes after the state word is drawn and measured, because it replaces the painter's
            // font, which the height above is taken from.
            setFont(plfcBacktiming, !(player && GUIOptions.Contains(plgoPlayerColors)));
            painter.drawText(below, Qt::AlignCenter, Q(start));
        } else {
            painter.drawText(area, Qt::AlignCenter, Q(state));
        }
        break;
    }
    case colTitle: {
        // The timer repaints the bar's strip as it moves: lines outside the paint are not laid out.
        auto drawTextIn = [&](const QRect& r, int flags, const QString& text) {
            // An empty region means that no paint event is under way, and then the text is drawn
            // in full.
            if (paintRegion_.isEmpty() || paintRegion_.intersects(r)) {
                painter.drawText(r, flags, text);
            }
        };
        QRect area = content.adjusted(2, 2, -2, 0);
        std::string first = item->GetTitle();
        std::string second = item->GetArtistsString();
        TPlaylistFontCategory firstFont = plfcTitle;
        TPlaylistFontCategory secondFont = plfcArtist;
        if (GUIOptions.Contains(plgoSwapArtistTitle)) {
            // The fonts change places together with the texts, so title and artist keep their own
            // look whichever comes first.
            std::swap(first, second);
            std::swap(firstFont, secondFont);
        }
        int top = area.top();
        if (GUIOptions.Contains(plgoExtended)) {
            setFont(firstFont, true);
            drawTextIn(QRect(area.left(), top, area.width(), painter.fontMetrics().height()), Qt::AlignLeft,
                             Q(first));
            top += painter.fontMetrics().height();
            setFont(secondFont, true);
            drawTextIn(QRect(area.left(), top, area.width(), painter.fontMetrics().height()), Qt::AlignLeft,
                             Q(second));
            top += painter.fontMetrics().height();
        } else {
            const int lineHeight = std::max(GetFontHeight(item, firstFont), GetFontHeight(item, secondFont));
            const int rowTop = top;
            // Divides the width by TitlePercentage with a gap of 2 pixels on both sides. For an
            // area from 0 that is 200 wide, 40 percent puts the split at 80: the first text gets 0
            // to 78, the second starts at 82. Without a second text the first one takes the full
            // width.
            const int split = area.left() + area.width() * TitlePercentage / 100;
            setFont(firstFont, true);
            if (!second.empty()) {
                drawTextIn(QRect(area.left(), rowTop + 2, split - 2 - area.left(), lineHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter, Q(first));
                setFont(secondFont, true);
                drawTextIn(QRect(split + 2, rowTop + 2, area.right() - split - 2, lineHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter, Q(second));
            } else {
                drawTextIn(QRect(area.left(), rowTop + 2, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 Q(first));
            }
            top += lineHeight + 4;
        }
        if (node.hasButton && node.expanded) {
            setFont(plfcComment, true);
            drawTextIn(QRect(area.left(), top, area.width() - 3, area.bottom() - top), Qt::TextWordWrap,
                             Q(item->GetComment()));
        }
        break;
    }
    case colDuration: {
        const TFont font = setFont(plfcDuration, true);
        if (Query<IBreakPlaylistItem>(item)) {
            QFont bold = ToQFont(font);
            bold.setBold(true);
            painter.setFont(bold);
        }
        painter.drawText(content.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, Q(DurationText(item)));
        break;
    }
    case colRamp:
        setFont(plfcRamp, true);
        painter.drawText(content.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, Q(RampText(item)));
        break;
    case colEnd:
        setFont(plfcEnding, true);
        painter.drawText(content, Qt::AlignCenter, Q(item->GetEndType()));
        break;
    case colLink: {
        // A link to the next item outranks membership in a chain, so the end-of-chain icon appears
        // on a chain item that is not linked itself.
        const char* name = item->GetOptions().Contains(pioLinked)                 ? "icon_linked"
                           : item->GetStatus().Contains(pisInLinkChain) ? "icon_endofchain"
                                                                                   : "icon_notlinked";
        const QImage& image = PNGStore().GetSizedPNG(name, std::max(8, std::min(rect.height(), rect.width())));
        painter.drawImage(QPoint(rect.center().x() - image.width() / 2, rect.center().y() - image.height() / 2), image);
        break;
    }
    default:
        break;
    }
    painter.restore();
    // The bar reads the item and the source under their own locks, after the row's reads.
    if (column == colTitle && player && ProgressBarOptions.Contains(pboEnabled)) {
        // Drawn after restore, so the cell's clipping no longer applies and the painter has its
        // former settings.
        const TPlayerState state = player->GetState();
        const bool playing = InState(state, {psPlaying, psFading, psEOF});
        if (playing || player->GetPFL()) {
            // TitleBarRect has to give the same rectangle, because the timer repaints by it. With
            // a bottom of 59 and a height of 12 the bar covers rows 48 to 56, three fewer than
            // ProgressBarHeight, which leaves a margin underneath.
            const QRect bar(QPoint(content.left() + 3, content.bottom() + 1 - ProgressBarHeight),
                            QPoint(content.right() - 3, content.bottom() - 3));
            // While the item plays, the bar follows the player's main source. The pre-listen
            // source is used just when it is not playing.
            PaintProgressBar(player->GetItem(), instance_, playing ? player->GetSource() : player->GetPFLSource(), false,
                             player->GetHookMode(), ProgressBarOptions, ProgressBarColors, bar, painter);
        }
    }
}

void TPlaybackTreeView::paintEvent(QPaintEvent* event) {
    // The region is kept for PaintCell during the base class's painting, where it lets texts
    // outside the strip be skipped, and emptied right after.
    paintRegion_ = event->region();
    TPersistentListTreeView::paintEvent(event);
    paintRegion_ = QRegion();
    // Selection rectangle and overlay text are painted after the rows so that they lie on top. The
    // blend colour is half transparent, which leaves the rows readable beneath it.
    if (!band_.isEmpty()) {
        QPainter band(viewport());
        QColor blend = ToQColor(SelectionRectangleBlendColor);
        blend.setAlpha(128);
        band.fillRect(band_, blend);
        band.setPen(QPen(ToQColor(SelectionRectangleBorderColor), 0));
        band.setBrush(Qt::NoBrush);
        band.drawRect(band_.adjusted(0, 0, -1, -1));
    }
    if (OverlayText.isEmpty()) {
        return;
    }
    QPainter painter(viewport());
    const QFont font = ToQFont(OverlayFont);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(OverlayText);
    const int height = metrics.height();
    int x = 0;
    int y = 0;
    OverlayOrigin(OverlayPosition, viewport()->width(), viewport()->height(), width, height, OverlayPaddingX,
                  OverlayPaddingY, x, y);
    if (OverlayBackgroundSet) {
        painter.fillRect(QRect(x, y, width, height), ToQColor(OverlayBackgroundColor));
    }
    painter.setPen(ToQColor(OverlayFont.Color));
    painter.drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignTop, OverlayText);
}

// Scrolling moves the pixels already on screen, overlay text included. A full repaint puts the
// overlay back in its place and clears the moved copy.
void TPlaybackTreeView::scrollContentsBy(int dx, int dy) {
    TPersistentListTreeView::scrollContentsBy(dx, dy);
    if (!OverlayText.isEmpty()) {
        viewport()->update();
    }
}

// Where PaintCell puts the bar for this row, in viewport coordinates. The margin for the comment
// button has to be taken off here in the same way, for a title column that is the main column.
QRect TPlaybackTreeView::TitleBarRect(int row) {
    QRect content = visualRect(Model().index(row, colTitle));
    if (colTitle == mainColumn_ && GUIOptions.Contains(plgoCommentButtons)) {
        content.setLeft(content.left() + 24);
    }
    return QRect(QPoint(content.left() + 3, content.bottom() + 1 - ProgressBarHeight),
                 QPoint(content.right() - 3, content.bottom() - 3));
}

// Runs on the timer and after several messages. It builds the overlay text from the players and
// lists what the playing rows ought to show, then compares both with the last round and repaints
// where they differ. The list is not searched for a change of content; that comes by message.
void TPlaybackTreeView::UpdateOverlay() {
    std::vector<std::string> parts;
    std::vector<std::tuple<int, int, TCellShown, const void*>> cells;
    if (ProgressBarOptions.Contains(pboEnabled) || GUIOptions.Contains(plgoShowPosition) ||
        GUIOptions.Contains(plgoRampOverlay)) {
        const bool truncate = GUIOptions.Contains(plgoTruncateTime);
        for (int i = 0; i < playbackControl_->GetPlayerCount(); ++i) {
            IPlayerControl* player = playbackControl_->GetPlayer(i);
            const TPlayerState state = player->GetState();
            Ref<IPlaylistItem> item = player->GetItem();
            const int row = item ? RowOf(Ref<IInterface>(item)) : -1;
            // A player that has reached its end adds "EOF" at once. The branch below handles the
            // time before that, while the player is still playing or fading.
            if (GUIOptions.Contains(plgoEOFWarningOverlay) && state == psEOF) {
                parts.push_back("EOF");
            } else if (item && InState(state, {psPlaying, psFading})) {
                auto source = Query<ICueableAudioSource>(player->GetSource());
                if (GUIOptions.Contains(plgoRampOverlay) && source) {
                    const std::string ramps = FormatRampTimesEx(item, source->GetPosition(), TimeFormatRamp,
                                                                GUIOptions.Contains(plgoNearestRamp), truncate, false);
                    if (!ramps.empty()) {
                        parts.push_back(ramps);
                    }
                }
                const TTimeValue warning = player->GetEOFWarning();
                if (GUIOptions.Contains(plgoEOFWarningOverlay) && warning > TTimeValue{0} && source) {
                    const TTimeValue end = item->GetEffectiveDisplayEnd();
                    const TTimeValue position = source->GetPosition();
                    // With an end of 200 s and a warning time of 10 s, a position of 190 s adds
                    // nothing, 195 s adds "-" and the 5 s left, and 201 s adds "EOF".
                    if (position > end - warning) {
                        parts.push_back(position > end ? "EOF"
                                                       : "-" + FormatTimeValue(TimeFormatDuration, truncate, end - position));
                    }
                }
                // These cells change with the position. The ramp cell is followed just for items
                // with a first ramp point, since the others have nothing there that moves.
                if (GUIOptions.Contains(plgoShowPosition) && item->IsCueable() && row >= 0) {
                    cells.emplace_back(row, colDuration, TCellShown{DurationText(item), {}}, item.get());
                    if (item->GetCuePosition(ptRamp1) > TTimeValue{0}) {
                        cells.emplace_back(row, colRamp, TCellShown{RampText(item), {}}, item.get());
                    }
                }
            }
            const bool playing = InState(state, {psPlaying, psFading});
            if (ProgressBarOptions.Contains(pboEnabled) && row >= 0 && (player->GetPFL() || playing)) {
                // The bar as the cell paints it: the same snapshot and layout.
                const QRect r = TitleBarRect(row);
                // The layout computed here is what gets compared. Between two ticks the bar often
                // does not move by a whole step, and then the strip is not repainted.
                const TProgressBarSnapshot snapshot =
                    TakeProgressBarSnapshot(item, instance_, playing ? player->GetSource() : player->GetPFLSource());
                cells.emplace_back(row, colTitle,
                                   TCellShown{{},
                                              LayoutProgressBar(snapshot, player->GetHookMode(), ProgressBarOptions,
                                                                ProgressBarColors,
                                                                TBarRect{r.left(), r.top(), r.left() + r.width(),
                                                                         r.top() + r.height()})},
                                   item.get());
            }
        }
    }
    std::string text;
    for (const std::string& part : parts) {
        // Parts of several players stand in the player's order with " / " between them, as in "EOF
        // / -0:05".
        text += (text.empty() ? "" : " / ") + part;
    }
    // The key holds the item's identity and the column, not the row, so an item keeps its entry
    // when rows above it come or go. The pointer serves for comparison and is not followed.
    std::map<std::pair<const void*, int>, TCellShown> shown;
    for (auto& [row, column, cell, identity] : cells) {
        const std::pair<const void*, int> key{identity, column};
        const auto was = cellsShown_.find(key);
        if (was == cellsShown_.end()) {
            RepaintCell(row, column);
        } else if (!(was->second == cell)) {
            // A moved bar needs only its strip of the title cell.
            if (column == colTitle) {
                viewport()->update(TitleBarRect(row));
            } else {
                RepaintCell(row, column);
            }
        }
        shown[key] = std::move(cell);
    }
    // Replacing the whole map drops the cells of players that have stopped. If such an item plays
    // again, it counts as new and its cell is repainted in full.
    cellsShown_ = std::move(shown);
    if (Q(text) != OverlayText) {
        OverlayText = Q(text);
        viewport()->update();
    }
}

// ---- messages and commands ----

void TPlaybackTreeView::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    const std::string& type = iMessage->GetMessageType();
    if (type == "LIST_CHANGE") {
        // The base class brings the rows up to date first; the nodes are then kept or dropped
        // according to the new rows. In the other order, nodes of removed items would stay and
        // those of new rows would be missed.
        TBaseListTreeView::HandleMessage(iMessage);
        // Rows that went take their data with them.
        std::unordered_map<const void*, TNodeData> kept;
        for (const Ref<IInterface>& row : Model().Rows()) {
            if (auto it = nodes_.find(ItemIdentity(row)); it != nodes_.end()) {
                kept.emplace(it->first, std::move(it->second));
            }
        }
        nodes_ = std::move(kept);
        UpdateOverlay();
    } else if (type == "PLAYERCONTROL_CHANGE" && iMessage->GetDataCount() > 2) {
        const int index = static_cast<int>(iMessage->GetData(2).AsInt64());
        if (index < 0 || index >= playbackControl_->GetPlayerCount()) {
            return;
        }
        Ref<IPlaylistItem> item = playbackControl_->GetPlayer(index)->GetItem();
        const void* id = ItemIdentity(Ref<IInterface>(item));
        const auto& rows = Model().Rows();
        // Two rows can be concerned: the one whose node still carries this player's index, and the
        // one whose item the player holds now. The loop therefore goes on after a match. ReinitRow
        // then reads the player index of both anew.
        for (std::size_t row = 0; row < rows.size(); ++row) {
            auto it = nodes_.find(ItemIdentity(rows[row]));
            if ((it != nodes_.end() && it->second.playerIndex == index) || (id && ItemIdentity(rows[row]) == id)) {
                ReinitRow(static_cast<int>(row));
            }
        }
    } else if (type == "PLAYERCONTROL_START") {
        if (GUIOptions.Contains(plgoScrollIntoView)) {
            for (int i = 0; i < playbackControl_->GetPlayerCount(); ++i) {
                auto object = dynamic_cast<IUpdateObject*>(playbackControl_->GetPlayer(i));
                // The message names its sender by object ID, so the players are searched for the
                // one that started; its item is then centred in the view, if the view has a row
                // for it.
                if (object && object->GetObjectID() == iMessage->GetSender()) {
                    const int row = RowOf(Ref<IInterface>(playbackControl_->GetPlayer(i)->GetItem()));
                    if (row >= 0) {
                        scrollTo(Model().index(row, 0), QAbstractItemView::PositionAtCenter);
                    }
                }
            }
        }
        UpdateOverlay();
    } else if (type == "PLAYBACKCONTROL_CHANGE") {
        // With the value 8 just the time column is repainted, over the full height of the
        // viewport. Other values go through UpdateOverlay.
        if (iMessage->GetDataCount() > 1 && iMessage->GetData(1).AsInt64() == 8) {
            const QRect area = viewport()->rect();
            const int x = columnViewportPosition(colTime);
            viewport()->update(QRect(x, 0, columnWidth(colTime), area.height()));
        } else {
            UpdateOverlay();
        }
    } else if (type == "PLAYLIST_ITEMCHANGE" && iMessage->GetDataCount() > 1) {
        const int row = FindRowByObjectID(static_cast<TObjectID>(iMessage->GetData(0).AsInt64()));
        if (row < 0) {
            return;
        }
        const auto flags = static_cast<std::uint32_t>(iMessage->GetData(1).AsInt64());
        // Comment, history flag and colour feed the node's cached height, fonts and colour, so the
        // node has to be renewed. Other changes are read from the item at painting time, and a
        // repaint is enough.
        if (flags & (cdPIComment | cdPIHistoryFlag | cdPIColor)) {
            ReinitRow(row);
        } else {
            Model().RowChanged(row);
        }
    } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
        ExecuteCommand(iMessage->GetData(0).AsString());
    }
}

// Acts on text commands. "PLAYLIST n ..." is meant for this view when n is the playlist's index
// plus one, and "PLAYER n-m LOAD" loads one of its players. Text for another playlist matches
// nothing and is ignored, as are commands that need a focused item when there is none.
void TPlaybackTreeView::ExecuteCommand(const std::string& iText) {
    const int number = playbackControl_->GetIndex() + 1;
    const std::string playlist = "PLAYLIST " + std::to_string(number) + " ";
    const bool ours = iText.compare(0, playlist.size(), playlist) == 0;
    const std::string tail = ours ? iText.substr(playlist.size()) : std::string();
    auto is = [&](const char* word) { return ours && tail == word; };
    Ref<IPlaylistItem> focused = GetFocusedPlaylistItem();
    const TOndaveraFeatures features = instance_->GetFeatures();
    auto playing = [&](const Ref<IPlaylistItem>& item) {
        const int player = playbackControl_->GetPlayerOfItem(item);
        return player >= 0 && playbackControl_->GetPlayer(player)->GetState() == psPlaying;
    };
    auto moveCursor = [&](int step, bool takeFocus) {
        if (takeFocus) {
            setFocus(Qt::OtherFocusReason);
        }
        const int count = Model().rowCount();
        if (count == 0) {
            return;
        }
        const QModelIndex current = selectionModel()->currentIndex();
        // Clamped to the rows, so at either end the cursor stays where it is. Without a current
        // row, going up starts at the last row and going down at the first.
        int row = current.isValid() ? std::clamp(current.row() + step, 0, count - 1) : (step < 0 ? count - 1 : 0);
        const QModelIndex target = Model().index(row, 0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target, QAbstractItemView::EnsureVisible);
    };
    auto moveFocused = [&](int step) {
        playbackControl_->BeginUpdate();
        try {
            // The index is looked up inside the update, so it belongs to the same state of the
            // list as the move. At the first or last place the target lies outside the list and
            // nothing happens.
            const int index = playbackControl_->IndexOf(Ref<IInterface>(focused));
            const int to = index + step;
            if (index >= 0 && to >= 0 && to < playbackControl_->GetCount()) {
                playbackControl_->Move(index, to);
                Edited();
            }
        } catch (...) {
            playbackControl_->EndUpdate();
            throw;
        }
        playbackControl_->EndUpdate();
    };
    if (focused && is("MOVE DOWN")) {
        moveFocused(1);
    } else if (focused && is("MOVE UP")) {
        moveFocused(-1);
    } else if (is("CURSOR UP")) {
        moveCursor(-1, false);
    } else if (is("CURSOR DOWN")) {
        moveCursor(1, true);
    } else if (focused && is("DELETE")) {
        DeleteSelection();
    } else if (is("MARKASPLAYED")) {
        MarkAsPlayed();
    } else if (is("RECYCLE")) {
        Recycle();
    } else if (features.Contains(rfExtraPFL) && focused && is("EXTRAPFL ON")) {
        if (ItemDialogs().ShowEditItemFormPFL) {
            ItemDialogs().ShowEditItemFormPFL(this, instance_, focused, playing(focused));
        }
    } else if (features.Contains(rfExtraPFL) && focused && is("EXTRAPFL OFF")) {
        if (ItemDialogs().CloseEditItemForm) {
            ItemDialogs().CloseEditItemForm(focused);
        }
    } else if (features.Contains(rfExtraPFL) && focused && is("EXTRAPFL ON/OFF")) {
        if (ItemDialogs().ToggleEditItemForm) {
            ItemDialogs().ToggleEditItemForm(this, instance_, focused, playing(focused));
        }
    } else {
        // "ON" and "OFF" set the option outright; what remains, "ON/OFF", turns it over.
        auto setOrToggle = [](auto& set, auto value, const std::string& how) {
            if (how == "ON") {
                set.Include(value);
            } else if (how == "OFF") {
                set.Exclude(value);
            } else if (set.Contains(value)) {
                set.Exclude(value);
            } else {
                set.Include(value);
            }
        };
        std::string name;
        std::string how;
        if (ours && ParseOptionCommand(tail, "GUIOPTION", name, how)) {
            // Compares names without regard to case across the enumeration. The bounds name its
            // first and last value, so an option added outside them is not reached by commands,
            // nor by the menu, which uses the same bounds.
            for (int v = plgoColumnHeaders; v <= plgoBreakDuration; ++v) {
                if (UpperCase(PlaylistGUIOptionName(static_cast<TPlaylistGUIOption>(v))) == UpperCase(name)) {
                    setOrToggle(GUIOptions, static_cast<TPlaylistGUIOption>(v), how);
                    ApplyGUIOptions();
                    return;
                }
            }
        }
        if (ours && ParseOptionCommand(tail, "PROGRESSBAR", name, how)) {
            for (int v = pboEnabled; v <= pboIgnoreCartwall; ++v) {
                if (UpperCase(ProgressBarOptionName(static_cast<TProgressBarOption>(v))) == UpperCase(name)) {
                    setOrToggle(ProgressBarOptions, static_cast<TProgressBarOption>(v), how);
                    ApplyGUIOptions();
                    return;
                }
            }
        }
        // For index 0 the prefix is "PLAYER 1-", nine characters; one digit and " LOAD" follow, so
        // at least 15 are needed before the parts are read. With a single digit, players 1 to 9
        // can be addressed.
        const std::string player = "PLAYER " + std::to_string(number) + "-";
        if (iText.size() >= player.size() + 6 && iText.compare(0, player.size(), player) == 0 &&
            std::isdigit(static_cast<unsigned char>(iText[player.size()])) &&
            iText.compare(player.size() + 1, 5, " LOAD") == 0) {
            const int m = iText[player.size()] - '0';
            if (m >= 1 && m <= playbackControl_->GetPlayerCount() && focused) {
                // Players are numbered from 1 in commands and from 0 in the control: "PLAYER 1-2
                // LOAD" opens the focused item in player index 1.
                playbackControl_->GetPlayer(m - 1)->Open(focused);
            }
        }
    }
}

// ---- selection and editing ----

Ref<IPlaylistItem> TPlaybackTreeView::GetFocusedPlaylistItem() const {
    return Query<IPlaylistItem>(GetFocusedItem());
}

// New items go in front of the focused item. Without focus, or when the focused item is no longer
// in the list, they go to the end.
int TPlaybackTreeView::GetInsertIndex() {
    playbackControl_->BeginRead();
    const Ref<IInterface> focused = GetFocusedItem();
    const int index = focused ? playbackControl_->IndexOf(focused) : -1;
    const int count = playbackControl_->GetCount();
    playbackControl_->EndRead();
    return index >= 0 ? index : count;
}

int TPlaybackTreeView::GetLowestIndex(const Ref<IPlaylist>& iList) {
    return GetLowestIndex(TBaseList::ItemsOf(Ref<IBaseList>(iList)));
}

// Starts from the count, so when none of the items is in the list the result is the place after
// the last one. Items that are not found are skipped: places 5, 2 and -1 give 2.
int TPlaybackTreeView::GetLowestIndex(const std::vector<Ref<IInterface>>& items) {
    playbackControl_->BeginRead();
    int lowest = playbackControl_->GetCount();
    for (const Ref<IInterface>& item : items) {
        const int index = playbackControl_->IndexOf(item);
        if (index >= 0) {
            lowest = std::min(lowest, index);
        }
    }
    playbackControl_->EndRead();
    return lowest;
}

// Returns the live items in the rows' selection, unlike GetPlaylistSelection, which hands out
// copies. Changes that must reach the playlist's own items have to use this one.
std::vector<Ref<IPlaylistItem>> TPlaybackTreeView::SelectedItems() const {
    std::vector<Ref<IPlaylistItem>> items;
    for (int row : SelectedRows()) {
        if (auto item = Query<IPlaylistItem>(const_cast<TPlaybackTreeView*>(this)->Model().Item(row))) {
            items.push_back(item);
        }
    }
    return items;
}

Ref<IPlaylist> TPlaybackTreeView::GetPlaylistSelection() {
    return Query<IPlaylist>(GetSelection());
}

Ref<IPlaylist> TPlaybackTreeView::ExtractPlaylistSelection() {
    return Query<IPlaylist>(ExtractSelection());
}

bool TPlaybackTreeView::SupportsData(const TGUID& iGUID) {
    return iGUID == InterfaceTraits<IPlaylist>::iid;
}

// Other views call this when rows of this one are dropped on them, after asking SupportsData.
// Asking for another type throws.
Ref<IPersistentList> TPlaybackTreeView::GetData(const TGUID& iGUID) {
    if (!SupportsData(iGUID)) {
        throw EOndavera("Invalid data type");
    }
    return Query<IPersistentList>(GetSelection());
}

void TPlaybackTreeView::CopySelection() {
    CopyPlaylistToClipboard(GetPlaylistSelection());
}

void TPlaybackTreeView::CutSelection() {
    Ref<IPlaylist> removed = ExtractPlaylistSelection();
    // An empty selection leaves the clipboard's present content alone.
    if (removed->GetCount() > 0) {
        CopyPlaylistToClipboard(removed);
    }
}

void TPlaybackTreeView::PasteClipboard() {
    Ref<IPlaylist> pasted;
    // The program's own format is preferred, since it carries full playlist items; files are
    // looked at just when it is absent. If the dialog for files is cancelled, pasted stays null
    // and nothing is inserted.
    if (ClipboardHasFormat("Ondavera Playlist")) {
        pasted = instance_->GetFactory()->CreateTemporaryPlaylist();
        pasted->LoadFromXML(ParseXMLDocument(ClipboardGetText("Ondavera Playlist"))->GetDocumentElement());
    } else if (ClipboardHasFiles()) {
        TPrepareFilesForm form(this, ClipboardGetFiles(), instance_->GetFactory());
        if (form.exec() == QDialog::Accepted) {
            pasted = form.Result();
        }
    }
    if (pasted && pasted->GetCount() > 0) {
        InsertHandedOn(GetInsertIndex(), Ref<IBaseList>(pasted));
    }
}

void TPlaybackTreeView::DeleteSelection() {
    ExtractSelection();
}

// Every selected item through one history call, in one update of the playback control.
void TPlaybackTreeView::ForSelectedInOneUpdate(void (IPlaybackControl::*call)(const Ref<IPlaylistItem>&)) {
    // The items are collected before the first call, because moving them in or out of the history
    // can change the rows they were selected by. EndUpdate is called on the exception path too, so
    // the playback control does not stay inside the update.
    const auto items = SelectedItems();
    playbackControl_->BeginUpdate();
    try {
        for (const auto& item : items) {
            (playbackControl_.get()->*call)(item);
        }
    } catch (...) {
        playbackControl_->EndUpdate();
        throw;
    }
    playbackControl_->EndUpdate();
}

void TPlaybackTreeView::MarkAsPlayed() {
    ForSelectedInOneUpdate(&IPlaybackControl::MoveToHistory);
    Edited();
}

void TPlaybackTreeView::Recycle() {
    ForSelectedInOneUpdate(&IPlaybackControl::RecycleFromHistory);
    Edited();
}

// Puts a new container with copies of the selected items in front of the first selected row. The
// rows themselves are not taken out here. An empty selection does nothing.
void TPlaybackTreeView::CreateContainer(bool iHook) {
    Ref<IPlaylist> selection = GetPlaylistSelection();
    if (selection->GetCount() == 0) {
        return;
    }
    // The selection holds copies; the place is that of the live rows, looked up as they
    // are: a list of its own would take them over with its lock.
    std::vector<Ref<IInterface>> live;
    for (const auto& item : SelectedItems()) {
        live.push_back(Ref<IInterface>(item));
    }
    int index = GetLowestIndex(live);
    Ref<IPlaylistItem> container = iHook ? Ref<IPlaylistItem>(CreateHookContainer(*instance_, selection))
                                         : Ref<IPlaylistItem>(CreateContainerItem(*instance_, selection, true));
    playbackControl_->BeginUpdate();
    try {
        // The place was found before the update began and creating the container took time in
        // between, so it is limited to the count the list has now.
        index = std::min(index, playbackControl_->GetCount());
        playbackControl_->Insert(index, Ref<IInterface>(container));
    } catch (...) {
        playbackControl_->EndUpdate();
        throw;
    }
    playbackControl_->EndUpdate();
    Edited();
}

// Wraps items in a temporary container so that the item dialog can pre-listen to them as one. The
// container gets a clone, so whatever happens to it there does not touch the items passed in. The
// control's default fade serves both for the container and between its items.
Ref<IPlaylistItem> TPlaybackTreeView::PFLContainer(const std::string& iTitle, const Ref<IPlaylist>& iItems) {
    Ref<IContainerPlaylistItem> container = instance_->GetFactory()->CreateContainerPlaylistItem();
    container->SetTitle(Translate(iTitle.c_str()));
    // The playback control keeps its default fade in milliseconds.
    const TTimeValue fade =
        MillisecondsToTimeValue(static_cast<float>(playbackControl_->GetDefaultFadeDuration().count()));
    container->SetFadeDuration(fade);
    container->SetInnerFadeDuration(fade);
    container->GetPlaylist()->Assign(Ref<IBaseList>(iItems->Clone()));
    return Ref<IPlaylistItem>(container);
}

// A single item opens as itself and tells the dialog whether it is playing. Several are wrapped in
// a container, which is new and therefore on no player. Without a selection nothing happens.
void TPlaybackTreeView::ExtraPFL() {
    const auto items = SelectedItems();
    if (items.size() == 1) {
        const int player = playbackControl_->GetPlayerOfItem(items[0]);
        const bool playing = player >= 0 && playbackControl_->GetPlayer(player)->GetState() == psPlaying;
        if (ItemDialogs().ShowEditItemFormPFL) {
            ItemDialogs().ShowEditItemFormPFL(this, instance_, items[0], playing);
        }
    } else if (items.size() > 1) {
        Ref<IPlaylistItem> container = PFLContainer("Selection PFL", GetPlaylistSelection());
        if (ItemDialogs().ShowEditItemFormPFL) {
            ItemDialogs().ShowEditItemFormPFL(this, instance_, container, false);
        }
    }
}

void TPlaybackTreeView::PlaylistPFL() {
    // Assigned from a clone, so that the temporary list gets items of its own and the live ones
    // stay with the playback control.
    Ref<IPlaylist> whole = instance_->GetFactory()->CreateTemporaryPlaylist();
    whole->Assign(Ref<IBaseList>(playbackControl_->Clone()));
    Ref<IPlaylistItem> container = PFLContainer("Playlist PFL", whole);
    if (ItemDialogs().ShowEditItemFormPFL) {
        ItemDialogs().ShowEditItemFormPFL(this, instance_, container, false);
    }
}

void TPlaybackTreeView::CheckForErrors() {
    const bool ok = playbackControl_->ErrorCheck();
    const std::string text = Translate(ok ? "No errors found." : "Some items caused errors.");
    if (ItemDialogs().ShowMessage) {
        ItemDialogs().ShowMessage(this, text);
    } else {
        DebugLog(text);
    }
}

void TPlaybackTreeView::LoadFiles(const std::vector<std::string>& iFiles) {
    if (iFiles.empty()) {
        return;
    }
    // Everything is read before the playlist changes: a file that fails leaves it as it was.
    std::vector<Ref<IPlaylist>> more;
    // Starts at 1 because the playback control reads the first file itself; the lists read here
    // are appended to it afterwards, in the order of the names.
    for (std::size_t i = 1; i < iFiles.size(); ++i) {
        more.push_back(instance_->GetFactory()->CreatePlaylistFromFile(iFiles[i]));
    }
    playbackControl_->LoadFromFile(iFiles[0]);
    for (const auto& list : more) {
        playbackControl_->Append(Ref<IBaseList>(list));
    }
    Edited();
}

void TPlaybackTreeView::InsertFiles(const std::vector<std::string>& iFiles) {
    int index = GetInsertIndex();
    for (const std::string& file : iFiles) {
        Ref<IPlaylist> list = instance_->GetFactory()->CreatePlaylistFromFile(file);
        // Read before the list is handed on, as it must not be relied on afterwards. Moving the
        // index on keeps the files in order: from place 3, files with 2 and 4 items go in at 3 and
        // 5.
        const int count = list->GetCount();
        InsertHandedOn(index, Ref<IBaseList>(list));
        index += count;
    }
}

void TPlaybackTreeView::AppendFiles(const std::vector<std::string>& iFiles) {
    for (const std::string& file : iFiles) {
        // The files are appended one after the other, so if one cannot be read, those before it
        // have already been added.
        playbackControl_->Append(Ref<IBaseList>(instance_->GetFactory()->CreatePlaylistFromFile(file)));
    }
    if (!iFiles.empty()) {
        Edited();
    }
}

void TPlaybackTreeView::SaveToFile(const std::string& iFile) {
    playbackControl_->SaveToFile(iFile);
}

// Serves the four menu entries; which runs from 0 to 3 in the order of Titles: load, insert,
// append, save. Saving has its own remembered folder and filter, and the other three share theirs.
void TPlaybackTreeView::RunFileDialog(int which) {
    static const char* const Titles[] = {"Load playlist", "Insert playlist", "Append playlist", "Save playlist"};
    Ref<IConfiguration> config = instance_->GetConfig();
    const std::string folder =
        config ? ReadDefaultDirectories(*config, which == 3 ? "SavePlaylist" : "OpenPlaylist", "") : std::string();
    QFileDialog dialog(this, Tr(Titles[which]), Q(folder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix("vqp");
    std::string filter = which == 3 ? GetExportFilter(*instance_) : GetImportFilter(*instance_);
    QStringList filters;
    std::vector<std::string> parts;
    // Splits at the bars and includes the piece after the last one, so a text without a bar gives
    // one part and an empty text one empty part.
    for (std::size_t start = 0;;) {
        const auto bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    // The parts come in pairs of description and masks. "Lists|*.a;*.b" becomes "Lists (*.a *.b)",
    // because Qt separates masks by blanks. A description left without masks at the end is
    // dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string masks = parts[i + 1];
        std::replace(masks.begin(), masks.end(), ';', ' ');
        filters << Q(parts[i] + " (" + masks + ")");
    }
    dialog.setNameFilters(filters);
    if (which == 3) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    std::vector<std::string> files;
    for (const QString& file : dialog.selectedFiles()) {
        files.push_back(file.toStdString());
    }
    if (!files.empty()) {
        RememberFolder(instance_, which == 3 ? "SavePlaylist" : "OpenPlaylist", files.front());
    }
    switch (which) {
    case 0: LoadFiles(files); break;
    case 1: InsertFiles(files); break;
    case 2: AppendFiles(files); break;
    default:
        if (!files.empty()) {
            SaveToFile(files[0]);
        }
    }
}

// ---- menu ----

QAction* TPlaybackTreeView::Action(const std::string& iCaption) {
    // The menu has to be built before the search, since CreatePopupMenu fills actions_. The key is
    // the caption before translation. An unknown caption gives null, which PopupMenuPopup does not
    // expect, so captions there and in CreatePopupMenu must be changed together.
    BuiltPopupMenu();
    for (const auto& [caption, action] : actions_) {
        if (caption == iCaption) {
            return action;
        }
    }
    return nullptr;
}

// Builds the menu and records its entries in actions_ under their untranslated captions. Which
// entries are visible, enabled or checked is left to PopupMenuPopup, which sets it from the state
// at the time.
void TPlaybackTreeView::CreatePopupMenu(QMenu& menu) {
    menu_ = &menu;
    auto add = [&](QMenu& into, const char* caption, std::function<void()> call, QKeySequence shortcut = {}) {
        QAction* action = into.addAction(Tr(caption));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
        }
        // The call is captured by copy, because the parameter is gone when the entry is triggered.
        // The checked state that Qt passes is dropped here; entries that need it are connected by
        // hand.
        connect(action, &QAction::triggered, this, Guarded(caption, [call](bool) { call(); }));
        actions_.emplace_back(caption, action);
        return action;
    };
    add(menu, "Extra PFL", [this] { ExtraPFL(); }, QKeySequence(Qt::CTRL | Qt::Key_P));
    add(menu, "Mixdown selection", [this] {
        if (ItemDialogs().MixdownPlaylist) {
            ItemDialogs().MixdownPlaylist(instance_, GetPlaylistSelection(),
                                          MillisecondsToTimeValue(static_cast<float>(playbackControl_->GetDefaultFadeDuration().count())));
        }
    });
    menu.addSeparator();
    add(menu, "Create Container", [this] { CreateContainer(false); });
    add(menu, "Create Hook Container", [this] { CreateContainer(true); });
    menu.addSeparator();
    QMenu* thisPlaylist = menu.addMenu(Tr("This Playlist..."));
    // Submenus are recorded by their menu action, so Action finds them like other entries and the
    // submenu can be reached again through menu().
    actions_.emplace_back("This Playlist...", thisPlaylist->menuAction());
    add(*thisPlaylist, "Load...", [this] { RunFileDialog(0); });
    add(*thisPlaylist, "Insert...", [this] { RunFileDialog(1); });
    add(*thisPlaylist, "Append...", [this] { RunFileDialog(2); });
    add(*thisPlaylist, "Save...", [this] { RunFileDialog(3); });
    thisPlaylist->addSeparator();
    add(*thisPlaylist, "PFL", [this] { PlaylistPFL(); });
    add(*thisPlaylist, "Mixdown...", [this] {
        if (ItemDialogs().MixdownPlaylist) {
            ItemDialogs().MixdownPlaylist(instance_, Ref<IPlaylist>(playbackControl_),
                                          MillisecondsToTimeValue(static_cast<float>(playbackControl_->GetDefaultFadeDuration().count())));
        }
    });
    add(*thisPlaylist, "Check for errors", [this] { CheckForErrors(); });
    menu.addSeparator();
    auto checkedMenu = [&](const char* caption) {
        QMenu* sub = menu.addMenu(Tr(caption));
        actions_.emplace_back(caption, sub->menuAction());
        return sub;
    };
    QMenu* options = checkedMenu("Options");
    for (int v = plcoAutomationSinglePlayer; v <= plcoLiveBacktiming; ++v) {
        QAction* action = options->addAction(Q(PlaybackControlOptionToText(static_cast<TPlaybackControlOption>(v))));
        action->setCheckable(true);
        // The option's number travels with the action. PopupMenuPopup reads it back to set the
        // check mark.
        action->setData(v);
        connect(action, &QAction::triggered, this, Guarded("Options", [this, v](bool on) {
                    // The set is fetched, changed and given back whole, at the moment of the
                    // click, so changes made elsewhere since the menu was built are kept.
                    TPlaybackControlOptions set = playbackControl_->GetOptions();
                    on ? set.Include(static_cast<TPlaybackControlOption>(v)) : set.Exclude(static_cast<TPlaybackControlOption>(v));
                    playbackControl_->SetOptions(set);
                    ApplyGUIOptions();
                }));
    }
    QMenu* gui = checkedMenu("GUI Options");
    for (int v = plgoColumnHeaders; v <= plgoBreakDuration; ++v) {
        QAction* action = gui->addAction(Q(PlaylistGUIOptionCaption(static_cast<TPlaylistGUIOption>(v))));
        action->setCheckable(true);
        action->setData(v);
        if (v == plgoExtended) {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
        } else if (v == plgoBacktiming) {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
        } else if (v == plgoExpandComments) {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
        }
        connect(action, &QAction::triggered, this, Guarded("GUI Options", [this, v](bool on) {
                    on ? GUIOptions.Include(static_cast<TPlaylistGUIOption>(v)) : GUIOptions.Exclude(static_cast<TPlaylistGUIOption>(v));
                    ApplyGUIOptions();
                }));
    }
    QMenu* bar = checkedMenu("Progress Bar");
    for (int v = pboEnabled; v <= pboIgnoreCartwall; ++v) {
        QAction* action = bar->addAction(Q(ProgressBarOptionCaption(static_cast<TProgressBarOption>(v))));
        action->setCheckable(true);
        action->setData(v);
        if (v == pboEnabled) {
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
        }
        connect(action, &QAction::triggered, this, Guarded("Progress Bar", [this, v](bool on) {
                    on ? ProgressBarOptions.Include(static_cast<TProgressBarOption>(v))
                       : ProgressBarOptions.Exclude(static_cast<TProgressBarOption>(v));
                    ApplyGUIOptions();
                }));
    }
    menu.addSeparator();
    QAction* automation = add(menu, "Automation", [] {});
    automation->setCheckable(true);
    // The connection made by add ignores the checked state, so it is removed and replaced by one
    // that passes it on to SetAutomation.
    disconnect(automation, &QAction::triggered, this, nullptr);
    connect(automation, &QAction::triggered, this,
            Guarded("Automation", [this](bool on) { playbackControl_->SetAutomation(on); }));
    menu.addSeparator();
    add(menu, "Copy", [this] { CopySelection(); }, QKeySequence(Qt::CTRL | Qt::Key_Insert));
    add(menu, "Cut", [this] { CutSelection(); }, QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    add(menu, "Paste", [this] { PasteClipboard(); }, QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    menu.addSeparator();
    add(menu, "Delete", [this] { DeleteSelection(); }, QKeySequence(Qt::Key_Delete));
    add(menu, "Mark as Played", [this] { MarkAsPlayed(); });
    add(menu, "Recycle", [this] { Recycle(); });
    menu.addSeparator();
    QMenu* itemOptions = checkedMenu("Item Options");
    for (int v = pioSpecialItem; v <= pioDontMoveToHistory; ++v) {
        QAction* action = itemOptions->addAction(Q(PlaylistItemOptionToText(static_cast<TPlaylistItemOption>(v))));
        action->setCheckable(true);
        action->setData(v);
        connect(action, &QAction::triggered, this, Guarded("Item Options", [this, v](bool on) {
                    // Changes the first selected item. The submenu is offered for a selection of
                    // exactly one, where that is the whole selection.
                    const auto items = SelectedItems();
                    if (items.empty()) {
                        return;
                    }
                    TPlaylistItemOptions set = items[0]->GetOptions();
                    on ? set.Include(static_cast<TPlaylistItemOption>(v)) : set.Exclude(static_cast<TPlaylistItemOption>(v));
                    items[0]->SetOptions(set);
                }));
    }
    menu.addSeparator();
    QAction* properties = add(menu, "Properties", [this] {
        if (Ref<IPlaylistItem> focused = GetFocusedPlaylistItem(); focused && ItemDialogs().ShowEditItemForm) {
            ItemDialogs().ShowEditItemForm(this, instance_, focused);
        }
    });
    menu.setDefaultAction(properties);
}

// Brings the entries in line with selection, focus, features and clipboard. Action looks them up
// by the captions used in CreatePopupMenu, and its result is used without a null test.
void TPlaybackTreeView::PopupMenuPopup() {
    const auto selected = SelectedItems();
    const Ref<IPlaylistItem> focused = GetFocusedPlaylistItem();
    const TOndaveraFeatures features = instance_->GetFeatures();
    playbackControl_->BeginRead();
    const int count = playbackControl_->GetCount();
    playbackControl_->EndRead();
    const bool one = selected.size() == 1;
    bool notInHistory = false;
    bool inHistory = false;
    // A mixed selection sets both flags, so both "Mark as Played" and "Recycle" are then offered.
    for (const auto& item : selected) {
        (item->GetHistoryFlag() ? inHistory : notInHistory) = true;
    }
    QAction* automation = Action("Automation");
    automation->setVisible(playbackControl_->GetOptions().Contains(plcoAllowAutomation));
    automation->setChecked(playbackControl_->GetAutomation());
    Action("Delete")->setVisible(focused != nullptr);
    Action("Copy")->setEnabled(focused != nullptr);
    Action("Cut")->setEnabled(focused != nullptr);
    Action("Paste")->setEnabled(ClipboardHasFormat("Ondavera Playlist") || ClipboardHasFiles());
    Action("Mark as Played")->setVisible(notInHistory);
    Action("Recycle")->setVisible(inHistory);
    Action("Mixdown...")->setVisible(count > 0);
    Action("Properties")->setVisible(features.Contains(rfProperties) && one);
    QAction* itemOptions = Action("Item Options");
    itemOptions->setVisible(one);
    if (one) {
        for (QAction* action : itemOptions->menu()->actions()) {
            // The check marks show the options of the one selected item, which is the item a click
            // on an entry will change.
            action->setChecked(selected[0]->GetOptions().Contains(static_cast<TPlaylistItemOption>(action->data().toInt())));
        }
    }
    QAction* pfl = Action("Extra PFL");
    pfl->setVisible(features.Contains(rfExtraPFL) && (selected.size() > 1 || (focused && focused->IsPlayable())));
    // The entry keeps its key "Extra PFL" in actions_ while its visible text changes with the
    // selection, so it must still be looked up by the key.
    pfl->setText(selected.size() < 2 ? Tr("PFL") : Tr("Selection PFL"));
    Action("Mixdown selection")->setVisible(features.Contains(rfMixdown) && !selected.empty());
    Action("PFL")->setVisible(features.Contains(rfExtraPFL) && count > 0);
    Action("Create Container")->setVisible(!selected.empty());
    Action("Create Hook Container")->setVisible(!selected.empty());
    const bool runtime = features.Contains(rfRuntimePlaylistOptions);
    for (const char* caption : {"Options", "GUI Options", "Progress Bar"}) {
        QAction* sub = Action(caption);
        sub->setVisible(runtime);
        for (QAction* action : sub->menu()->actions()) {
            const int v = action->data().toInt();
            action->setChecked(std::string(caption) == "Options"
                                   ? playbackControl_->GetOptions().Contains(static_cast<TPlaybackControlOption>(v))
                               : std::string(caption) == "GUI Options"
                                   ? GUIOptions.Contains(static_cast<TPlaylistGUIOption>(v))
                                   : ProgressBarOptions.Contains(static_cast<TProgressBarOption>(v)));
        }
    }
}

// ---- keyboard and mouse ----

void TPlaybackTreeView::keyPressEvent(QKeyEvent* event) {
    // Takes the space bar without modifiers for the automation; handled keys return before the
    // base class, which would otherwise apply its own meaning to them.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        GUIOptions.Contains(plgoSpacebarAutomationNext)) {
        RunGuarded("TPlaybackTreeView.Key", [this] { playbackControl_->AutomationNext(); });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape &&
        (GUIOptions.Contains(plgoEscapeAutomationStop) || GUIOptions.Contains(plgoEscapeAutomationBreak))) {
        RunGuarded("TPlaybackTreeView.Key", [this] {
            // When both Escape options are on, stopping wins over breaking.
            GUIOptions.Contains(plgoEscapeAutomationStop) ? playbackControl_->AutomationStop()
                                                          : playbackControl_->AutomationBreak();
        });
        event->accept();
        return;
    }
    TPersistentListTreeView::keyPressEvent(event);
}

void TPlaybackTreeView::mousePressEvent(QMouseEvent* event) {
    // Kept for mouseReleaseEvent, which decides by the place where the button went down what was
    // clicked.
    lastMouseDown_ = event->position().toPoint();
    // A press below the rows starts a selection rectangle.
    if (event->button() == Qt::LeftButton && !indexAt(lastMouseDown_).isValid()) {
        bandStart_ = lastMouseDown_;
    }
    TPersistentListTreeView::mousePressEvent(event);
}

void TPlaybackTreeView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // While a selection rectangle is being drawn, the move is not passed to the base class, so
    // neither its selection nor a drag gets in the way, and the hovered row is not tracked.
    if (bandStart_ && (event->buttons() & Qt::LeftButton)) {
        const QRect old = band_;
        band_ = QRect(*bandStart_, pos).normalized();
        QItemSelection rows;
        for (int row = 0; row < Model().rowCount(); ++row) {
            const QRect cell = visualRect(Model().index(row, 0));
            // Just the vertical extent counts: a row is selected as soon as the rectangle touches
            // its height, wherever the rectangle lies sideways. ClearAndSelect makes the selection
            // follow when the rectangle shrinks.
            if (cell.bottom() >= band_.top() && cell.top() <= band_.bottom()) {
                rows.select(Model().index(row, 0), Model().index(row, ColumnCount - 1));
            }
        }
        selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Old and new rectangle are repainted together, so that the part left behind is cleared;
        // the extra pixel on each side covers the outline.
        viewport()->update(old.united(band_).adjusted(-1, -1, 1, 1));
        return;
    }
    const int hot = indexAt(pos).row();
    if (hot != hotRow_) {
        const int was = hotRow_;
        // The row is tracked even without a hover colour, but repainted just when there is one.
        // Both the row left and the row entered change their font colour.
        hotRow_ = hot;
        if (HotColor) {
            for (int row : {was, hot}) {
                if (row >= 0) {
                    viewport()->update(QRect(0, visualRect(Model().index(row, 0)).top(), viewport()->width(),
                                             visualRect(Model().index(row, 0)).height()));
                }
            }
        }
    }
    TPersistentListTreeView::mouseMoveEvent(event);
}

bool TPlaybackTreeView::viewportEvent(QEvent* event) {
    // Leaving the view sends no move event, so the hovered row is forgotten here.
    if (event->type() == QEvent::Leave && hotRow_ >= 0) {
        hotRow_ = -1;
        if (HotColor) {
            viewport()->update();
        }
    }
    return TPersistentListTreeView::viewportEvent(event);
}

bool TPlaybackTreeView::event(QEvent* event) {
    // The base class handles the paint event first, which draws the style's frame; the border line
    // then goes over it.
    const bool handled = TPersistentListTreeView::event(event);
    // The frame around the view, over the style's own.
    if (event->type() == QEvent::Paint && frameWidth() > 0) {
        QPainter painter(this);
        painter.setPen(QPen(ToQColor(BorderColor), 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return handled;
}

void TPlaybackTreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (bandStart_) {
        // The rectangle ends with the release whatever button it was, and its last area is
        // repainted to clear it.
        bandStart_.reset();
        if (!band_.isEmpty()) {
            viewport()->update(band_.adjusted(-1, -1, 1, 1));
            band_ = QRect();
        }
    }
    // The base class runs first, so selection and current row are settled before the click is
    // acted on.
    TPersistentListTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    RunGuarded("TPlaybackTreeView.Click", [&] {
        const QModelIndex index = indexAt(lastMouseDown_);
        auto item = index.isValid() ? Query<IPlaylistItem>(Model().Item(index.row())) : nullptr;
        if (!item) {
            return;
        }
        const QRect cell = visualRect(Model().index(index.row(), index.column()));
        const QPoint inCell = lastMouseDown_ - cell.topLeft();
        // The click is tested against the comment button, then the icon, then the link column; the
        // first two return, so one click does one thing. The 24 pixels are the room PaintCell
        // leaves for the button.
        if (index.column() == mainColumn_ && GUIOptions.Contains(plgoCommentButtons) && inCell.x() < 24 &&
            Node(item).hasButton) {
            ToggleComment(item);
            return;
        }
        if (GUIOptions.Contains(plgoIcons) && GUIOptions.Contains(plgoIconClickPFL) && index.column() == colIcon &&
            Node(item).iconRect.contains(inCell)) {
            const int player = playbackControl_->GetPlayerOfItem(item);
            const bool playing = player >= 0 && playbackControl_->GetPlayer(player)->GetState() == psPlaying;
            if (ItemDialogs().ToggleEditItemForm) {
                ItemDialogs().ToggleEditItemForm(this, instance_, item, playing);
            }
            return;
        }
        // The column is found by its place on screen, so it works after the columns were reordered
        // or scrolled. A hidden column is ruled out beforehand.
        const int left = columnViewportPosition(colLink);
        if (!header()->isSectionHidden(colLink) && lastMouseDown_.x() >= left &&
            lastMouseDown_.x() < left + columnWidth(colLink)) {
            TPlaylistItemOptions options = item->GetOptions();
            options.Contains(pioLinked) ? options.Exclude(pioLinked) : options.Include(pioLinked);
            item->SetOptions(options);
            Edited();
        }
    });
}

void TPlaybackTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The main column is left to the base class, as its cell holds the comment button. Elsewhere a
    // double click opens the focused item, which the first press of the double click has made
    // current.
    if (index.isValid() && index.column() != mainColumn_) {
        RunGuarded("TPlaybackTreeView.DoubleClick", [this] {
            if (Ref<IPlaylistItem> focused = GetFocusedPlaylistItem(); focused && ItemDialogs().ShowEditItemForm) {
                ItemDialogs().ShowEditItemForm(this, instance_, focused);
            }
        });
        event->accept();
        return;
    }
    TPersistentListTreeView::mouseDoubleClickEvent(event);
}

// ---- drag and drop ----

bool TPlaybackTreeView::AcceptsDrop(const QMimeData* data) {
    // Data from outside the program is accepted here without looking at its content. Of drags from
    // this program, those from this view pass, and another source that implements IDragDataSource
    // has to be able to supply a playlist. dropEvent inserts nothing when no playlist comes out.
    const auto* own = dynamic_cast<const TListDragData*>(data);
    if (!own) {
        return true;
    }
    if (own->Source() == this) {
        return true;
    }
    if (auto* source = dynamic_cast<IDragDataSource*>(own->Source())) {
        return source->SupportsData(InterfaceTraits<IPlaylist>::iid);
    }
    return true;
}

void TPlaybackTreeView::dragEnterEvent(QDragEnterEvent* event) {
    RunGuarded("DragEnter", [&] { AcceptsDrop(event->mimeData()) ? event->acceptProposedAction() : event->ignore(); });
}

void TPlaybackTreeView::dragMoveEvent(QDragMoveEvent* event) {
    RunGuarded("DragOver", [&] {
        if (AcceptsDrop(event->mimeData())) {
            // The base class is called for its scrolling at the edges. It may refuse the event by
            // its own rules, so the action is accepted after it and not before.
            QTreeView::dragMoveEvent(event);
            event->acceptProposedAction();
            const QPoint pos = event->position().toPoint();
            const QModelIndex target = indexAt(pos);
            // From the middle of the row downwards the drop goes below it. For a row 20 pixels
            // high at y 40 the middle is 49, so 48 is above and 49 is below. Past the last row the
            // index is invalid and its row is -1, which clears the mark.
            SetDropRow(target.row(), target.isValid() && pos.y() >= visualRect(target).center().y());
        } else {
            SetDropRow(-1, false);
            event->ignore();
        }
    });
}

void TPlaybackTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
    SetDropRow(-1, false);
    TPersistentListTreeView::dragLeaveEvent(event);
}

// Repaints the row that loses the mark and the one that gets it, over the full width because the
// mark spans the row. The repaint is merely scheduled, so the fields can be set after it.
void TPlaybackTreeView::SetDropRow(int row, bool below) {
    if (row == dropRow_ && below == dropBelow_) {
        return;
    }
    for (int r : {dropRow_, row}) {
        if (r >= 0) {
            const QRect cell = visualRect(Model().index(r, 0));
            viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
        }
    }
    dropRow_ = row;
    dropBelow_ = below;
}

// Gives a list's items over to the playback control. Retire must come before InsertList, and the
// list belongs to this call: pass a clone when somebody else still holds it, and read what you
// need from it beforehand.
void TPlaybackTreeView::InsertHandedOn(int iIndex, const Ref<IBaseList>& iList) {
    TPlaylist::Retire(iList);
    playbackControl_->InsertList(iIndex, iList);
    Edited();
}

void TPlaybackTreeView::Edited() {
    DesktopEdited();
}

// Inserts a list that came from elsewhere. Without Shift a clone is handed on, so the source's
// list is left alone; with Shift the list becomes one container, which is inserted as a single
// item.
void TPlaybackTreeView::InsertDropped(int iIndex, const Ref<IPlaylist>& iList, bool iShift) {
    if (!iList) {
        return;
    }
    if (!iShift) {
        InsertHandedOn(iIndex, Ref<IBaseList>(iList->Clone()));
        return;
    }
    Ref<IPlaylist> wrapped = instance_->GetFactory()->CreateTemporaryPlaylist();
    wrapped->Add(Ref<IInterface>(CreateContainerItem(*instance_, iList, true)));
    InsertHandedOn(iIndex, Ref<IBaseList>(wrapped));
}

void TPlaybackTreeView::dropEvent(QDropEvent* event) {
    SetDropRow(-1, false);
    RunGuarded("Drop", [&] {
        // IgnoreAction tells the drag's source that nothing was moved. A source that deletes its
        // rows after a move would otherwise remove them, although moving within this view is done
        // completely here.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // The base class's drop handling is not called, so its clean-up is done by hand: without
        // it the view would go on scrolling and stay in its dragging state.
        stopAutoScroll();
        setState(QAbstractItemView::NoState);
        viewport()->update();
        const QPoint pos = event->position().toPoint();
        const QModelIndex target = indexAt(pos);
        Ref<IInterface> targetItem = target.isValid() ? Model().Item(target.row()) : nullptr;
        const bool below = target.isValid() && pos.y() >= visualRect(target).center().y();
        const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
        const auto* own = dynamic_cast<const TListDragData*>(event->mimeData());
        // Dropping the selection onto one of its own rows changes nothing. Without this test the
        // target would be taken out along with the rest and could not be found again.
        if (own && own->Source() == this && target.isValid() && selectionModel()->isRowSelected(target.row(), {})) {
            return;
        }
        // The items are remembered and not their row numbers, because the numbers shift as soon as
        // the first one is deleted.
        std::vector<Ref<IInterface>> selected;
        for (int row : SelectedRows()) {
            selected.push_back(Model().Item(row));
        }
        Ref<IPlaylist> dropped;
        // Data from another view or from files is fetched before the update begins, so reading
        // files does not hold up the playback control.
        if (own && own->Source() != this) {
            if (auto* source = dynamic_cast<IDragDataSource*>(own->Source())) {
                dropped = Query<IPlaylist>(source->GetData(InterfaceTraits<IPlaylist>::iid));
            }
        } else if (!own) {
            dropped = DroppedFilesToPlaylist(instance_, MimeFiles(event->mimeData()));
        }
        playbackControl_->BeginUpdate();
        try {
            // This place holds for data from elsewhere. Rows moved within the view change the list
            // first and get a new place below.
            int index = targetItem ? playbackControl_->IndexOf(targetItem) + (below ? 1 : 0) : playbackControl_->GetCount();
            if (own && own->Source() == this) {
                // The rows the playback control lets go move, in row order.
                Ref<IPlaylist> moving = instance_->GetFactory()->CreateTemporaryPlaylist();
                for (const Ref<IInterface>& item : selected) {
                    const int at = playbackControl_->IndexOf(item);
                    // Delete may refuse an item; it then stays where it is and is not inserted a
                    // second time.
                    if (at >= 0 && playbackControl_->Delete(at)) {
                        moving->Add(item);
                    }
                }
                // The target is looked up again because the deletions may have moved it. In A B C
                // D E, dropping A and B below D leaves C D E with D at 1, so they go in at 2: C D
                // A B E. The place from before the deletions would have been 4.
                const int found = targetItem ? playbackControl_->IndexOf(targetItem) : -1;
                if (found < 0) {
                    index = playbackControl_->GetCount();
                } else {
                    index = below ? std::min(found + 1, playbackControl_->GetCount()) : found;
                }
                InsertHandedOn(index, Ref<IBaseList>(moving));
            } else if (dropped && dropped->GetCount() > 0) {
                // A target that has left the list gives an index of -1 when the drop is above it;
                // the lower bound turns that into the start of the list.
                InsertDropped(std::max(0, index), dropped, shift);
            }
        } catch (...) {
            playbackControl_->EndUpdate();
            throw;
        }
        playbackControl_->EndUpdate();
    });
}

} // namespace ondavera
