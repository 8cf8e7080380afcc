#pragma once

#include "core/object/message_queue.h"

#include <QWidget>

#include <memory>

class QToolButton;

namespace ondavera {

class IPlaybackControl;
class TOndaveraControlBar;
class TPlaybackTreeView;

// The window of one playlist: its control bar and its view, without border or menu. The
// hidden top panel keeps the older mode and transport buttons in step with the playlist.
class TPlaybackForm : public QWidget {
public:
    TPlaybackForm(QWidget* parent, const Ref<IPlaybackControl>& iPlaybackControl, IInstanceData* iInstance);
    ~TPlaybackForm() override;

    TOndaveraControlBar* ControlBar() const { return controlBar_; }
    TPlaybackTreeView* View() const { return view_; }
    QWidget* TopPanel() const { return pnlTop_; }
    QWidget* AutomationButtons() const { return pnlAutomationButtons_; }
    QToolButton* btnAssist = nullptr;
    QToolButton* btnAuto = nullptr;
    QToolButton* btnStop = nullptr;
    QToolButton* btnPlay = nullptr;
    QToolButton* btnNext = nullptr;

    void UpdateButtons();
    // The height that shows the control bar whole and `iRows` plain rows.
    int HeightFor(int iRows) const;

private:
    void HandleMessage(const Ref<IBaseMessage>& iMessage);

    Ref<IPlaybackControl> playbackControl_;
    IInstanceData* instance_;
    QWidget* pnlTop_ = nullptr;
    QWidget* pnlAutomationButtons_ = nullptr;
    QWidget* pnlMain_ = nullptr;
    TOndaveraControlBar* controlBar_ = nullptr;
    TPlaybackTreeView* view_ = nullptr;
    std::unique_ptr<TVCLMessageQueue> queue_;
};

} // namespace ondavera
