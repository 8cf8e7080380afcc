#pragma once

#include "core/text/time_value.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/tool_window.h"

#include <QObject>

#include <functional>

class QLabel;
class QMimeData;
class QSlider;
class QToolButton;

namespace ondavera {

class IPlaylistItem;
class ISourceControl;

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

// "PFL Player": pre-listens an item dropped onto it on the pre-listen output.
class TPFLToolWindowForm : public TBaseToolWindowForm {
public:
    ONDAVERA_FORM_CLASS("PFLPlayer", "PFL Player")
    TPFLToolWindowForm(QWidget* owner, IInstanceData* instance);
    ~TPFLToolWindowForm() override;

    // Pre-listens the item on the pre-listen output, replacing the one before. A source
    // that cannot be built raises and leaves the window as it was.
    void LoadItem(const Ref<IPlaylistItem>& item);
    // The item built from a list dragged inside the program (Shift: the hooks).
    Ref<IPlaylistItem> ItemFromList(const Ref<IPlaylist>& list, bool shift);
    // Whether a list dragged inside the program may be dropped.
    static bool AcceptsList(const Ref<IPlaylist>& list);

    // The timer's step.
    void UpdateDisplay();
    void UpdateControls();

    ISourceControl* SourceControl() const;
    TTimeValue GetEndMonDuration() const { return endMonDuration_; }
    TPlaylistDropTarget* DropTarget() const { return dropTarget_.get(); }
    QSlider* PositionBar() const { return tbPFLPosition_; }
    QToolButton* StartButton() const { return btnPFLStart_; }
    QToolButton* PauseButton() const { return btnPFLPause_; }
    QToolButton* EndButton() const { return btnPFLEndMon_; }
    QToolButton* CloseButton() const { return btnPFLClose_; }
    QLabel* TimePanel() const { return pnlPFLTime_; }

    int GetDefaultHeight() const override { return 73; }

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void PositionChanged(int value);
    void Close();

    Ref<ISourceControl> sourceControl_;
    TTimeValue endMonDuration_{10 * TimeValuesPerSecond};
    bool updating_ = false;
    std::unique_ptr<TPlaylistDropTarget> dropTarget_;
    QSlider* tbPFLPosition_;
    QToolButton* btnPFLStart_;
    QToolButton* btnPFLPause_;
    QToolButton* btnPFLEndMon_;
    QToolButton* btnPFLClose_;
    QLabel* pnlPFLTime_;
    TClockTimer timPFL_;
};

} // namespace ondavera
