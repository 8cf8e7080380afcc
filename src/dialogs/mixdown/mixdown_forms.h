#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"
#include "dialogs/mixdown/mixdown_session.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace ondavera {

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class TVCLMessageQueue;

// "Select Profile": the built-in WAV writer and the configured encoder profiles.
class TMixdownSelectProfileForm final : public QDialog {
public:
    TMixdownSelectProfileForm(QWidget* owner, IInstanceData* instance);

    // −1 for the built-in writer, else the profile's number; −2 while nothing is selected.
    int ProfileIndex() const;
    bool CueSheet() const;
    QTreeWidget* Profiles() const { return lvProfiles_; }
    QCheckBox* CueSheetBox() const { return cbCueSheet_; }
    QPushButton* OkButton() const { return btnOk_; }

private:
    QTreeWidget* lvProfiles_;
    QCheckBox* cbCueSheet_;
    QPushButton* btnOk_;
};

// "Mixdown": renders one item into a file and shows how far it got; closing it early
// abandons the render.
class TMixdownForm final : public QDialog {
public:
    TMixdownForm(QWidget* owner, bool cueSheet, const std::string& commandLine, const std::string& fileName,
                 const Ref<IPlaylistItem>& item, IInstanceData* instance);
    ~TMixdownForm() override;

    // Starts the render; failures pass to the caller with nothing left running.
    void Start();
    // The timer's work: bar, position and the title now sounding.
    void UpdateProgress();

    TMixdownSession& Session() { return *session_; }
    QProgressBar* Bar() const { return pbProgress_; }
    QLabel* TextLine() const { return lblText_; }
    QLabel* PositionLabel() const { return lblPosition_; }
    QLabel* DurationLabel() const { return lblDuration_; }
    QPushButton* Button() const { return btnCancel_; }

private:
    void HandleMessage(const Ref<IBaseMessage>& message);
    void FinishRender(bool stopFirst);

    IInstanceData* instance_;
    std::unique_ptr<TMixdownSession> session_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    QTimer timer_;
    bool ending_ = false;
    QLabel* lblTitle_;
    QLabel* lblDuration_;
    QLabel* lblText_;
    QProgressBar* pbProgress_;
    QLabel* lblPosition_;
    QPushButton* btnCancel_;
};

// The mixdown of a playlist (or of a playlist of the selected items): profile, target file,
// then the progress dialog. EOndavera "Cannot mixdown an empty playlist." for an empty one.
void MixdownPlaylist(IInstanceData* instance, const Ref<IPlaylist>& playlist, TTimeValue fadeDuration);

// Lets the playlist views start a mixdown (their "Mixdown..." entries).
void InstallMixdownDialogs();

} // namespace ondavera
