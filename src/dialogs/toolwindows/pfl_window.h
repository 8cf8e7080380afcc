#pragma once

#include "core/text/time_value.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/tool_window.h"
#include "gui/lists/playlist_drop_target.h"

class QLabel;
class QSlider;
class QToolButton;

namespace ondavera {

class IPlaylistItem;
class ISourceControl;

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
