/*
 * Declares a widget that ties one playlist item and its audio source to cue, tempo, pitch and
 * amplification controls, plus the function that hooks it up to the player panels. The cue actions
 * take no cue type, so they depend on the one chosen through SelectCueType, which starts at
 * ptCueIn. The actions are public, so a button, a text command or other code can drive the same
 * methods. A message queue and a clock timer live beside the child widgets.
 */
#pragma once

#include "core/object/interface.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "gui/framework/clock_timer.h"
#include "gui/framework/gui_options.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTreeWidget;

namespace ondavera {

class IAudioSource;
class IBaseMessage;
class ICueableAudioSource;
class IDatabase;
class IInstanceData;
class IPlaylistItem;
class TVCLMessageQueue;

// The cueing desk of one player's pre-listen: times, the position bar, the item's cue points
// with their steps and tests, alternatives, tempo, pitch and amplification. Every change goes
// straight into the player's item; the source only plays what the item says.
class TAdvancedPFLForm final : public QWidget {
public:
    TAdvancedPFLForm(QWidget* owner, TTimeValue endMonDuration, TPlayerOptions panelOptions,
                     const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source, IInstanceData* instance);
    // Defined outside the header because TVCLMessageQueue is only forward-declared here, and
    // unique_ptr needs the full type where it destroys the queue.
    ~TAdvancedPFLForm() override;

    int RequiredHeight() const { return requiredHeight_; }

    // What the buttons, the bar and the commands do.
    void SelectCueType(TCuePositionType type);
    TCuePositionType CueType() const { return cueType_; }
    // The step size comes from the keyboard modifiers the caller passes in, not from a setting of
    // this widget.
    void Minus(Qt::KeyboardModifiers modifiers);
    void Plus(Qt::KeyboardModifiers modifiers);
    void SetCue(Qt::KeyboardModifiers modifiers);
    void ClearCue();
    void TestCue();
    void EndMonitor();
    void PlayPause();
    void ToStart();
    void MoveBar(int value);
    void AddAlternative();
    void DeleteAlternatives();
    void TestAlternative(int row);
    void AdoptAlternative(int row);
    void ExecuteCommand(const std::string& text);
    void RefreshDisplay();

    // These accessors hand out plain pointers without ownership; don't delete them or keep them
    // longer than the form.
    QSlider* PositionBar() const { return tbPos_; }
    QSlider* AmplificationBar() const { return tbAmp_; }
    QSlider* TempoBar() const { return tbTempo_; }
    QSlider* PitchBar() const { return tbPitch_; }
    QLabel* Elapsed() const { return lblElapsed_; }
    QLabel* Remaining() const { return lblRemaining_; }
    QLabel* CueValue() const { return lblValue_; }
    QLabel* TempoLabel() const { return lblTempo_; }
    QWidget* CueArea() const { return pnlCue_; }
    QWidget* AmplificationRow() const { return pnlAmp_; }
    QWidget* TempoRow() const { return pnlTempo_; }
    QWidget* PitchRow() const { return pnlPitch_; }
    QWidget* ExportRow() const { return pnlExport_; }
    QPushButton* PlayButton() const { return btnPlay_; }
    QPushButton* MinusButton() const { return btnMinus_; }
    QPushButton* PlusButton() const { return btnPlus_; }
    QPushButton* DatabaseButton() const { return btnDatabase_; }
    QPushButton* MetadataButton() const { return btnMetadata_; }
    QTreeWidget* CueList() const { return lvCues_; }
    QListWidget* Alternatives() const { return lvAlternatives_; }

protected:
    // Sees events of other objects that have this form installed as their filter; returning true
    // keeps the event from its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void HandleMessage(const Ref<IBaseMessage>& message);
    void Refresh(int flags);
    void RefreshCueList();
    void RefreshAlternatives();
    void StoreCue(TTimeValue value);
    void CueModeOff();
    void StartSource();
    TTimeValue Step(Qt::KeyboardModifiers modifiers) const;

    // A plain pointer that keeps nothing alive, so the instance must outlast this widget.
    IInstanceData* instance_;
    Ref<IPlaylistItem> item_;
    Ref<IAudioSource> source_;
    // Starts null and holds no reference of its own, so code that uses it must allow for null.
    ICueableAudioSource* cueable_ = nullptr;
    TTimeValue endMonDuration_;
    TPlayerOptions options_;
    bool cueMode_ = false;
    bool created_ = false;
    bool updating_ = false;
    TCuePositionType cueType_ = ptCueIn;
    Qt::KeyboardModifiers stepModifiers_;
    Ref<IDatabase> database_;
    int requiredHeight_ = 0;
    // Members are destroyed in reverse order, so the timer and then this queue go before
    // database_, source_ and item_. Keep them below those references if handlers may still use
    // them.
    std::unique_ptr<TVCLMessageQueue> queue_;
    TClockTimer timDisplay_;

    // None of these widget pointers has an initial value, so the constructor must set each before
    // it is read. Qt deletes child widgets in the base destructor, after the members of this class
    // are gone.
    QLabel* lblElapsed_;
    QLabel* lblRemaining_;
    QPushButton* btnPlay_;
    QPushButton* btnZero_;
    QPushButton* btnEndMon_;
    QSlider* tbPos_;
    QWidget* pnlCue_;
    QTreeWidget* lvCues_;
    QLabel* lblType_;
    QLabel* lblValue_;
    QPushButton* btnMinus_;
    QPushButton* btnSet_;
    QPushButton* btnCueZero_;
    QPushButton* btnPlus_;
    QPushButton* btnTest_;
    QWidget* pnlAlternatives_;
    QPushButton* btnAltTest_;
    QListWidget* lvAlternatives_;
    QWidget* pnlAmp_;
    QSlider* tbAmp_;
    QLabel* lblAmp_;
    QWidget* pnlPitch_;
    QSlider* tbPitch_;
    QLabel* lblPitch_;
    QWidget* pnlTempo_;
    QSlider* tbTempo_;
    QLabel* lblTempo_;
    QWidget* pnlExport_;
    QPushButton* btnDatabase_;
    QPushButton* btnMetadata_;
};

// Makes the player panels open this window on pre-listen.
void InstallAdvancedPFL();

} // namespace ondavera
