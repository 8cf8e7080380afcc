#pragma once

#include "core/object/interface.h"
#include "gui/lists/list_tree_view.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTableWidget;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace ondavera {

class IBaseMessage;
class IDatabase;
class IInstanceData;
class IPlaylistItem;
class TCueDataTreeView;
class TPFLPlayer;
class TPFLPlayerControl;
class TTextPlaylistTreeView;
class TVCLMessageQueue;
class IFactoryClass;
struct TItemEditorPages;

// The properties of one playlist item. Edits go into a copy; "OK" assigns the copy to the item
// and the exports write the copy, leaving the item as it was.
class TEditItemForm final : public QDialog {
public:
    // With `withPFL` (and the feature, and a playable item) the copy is pre-listened when the
    // dialog shows; `playing` (the item is on air) starts it at the end-monitor time.
    TEditItemForm(QWidget* owner, const Ref<IPlaylistItem>& item, IInstanceData* instance, bool playing = false,
                  bool withPFL = false);
    ~TEditItemForm() override;

    // Each writes the controls into the copy first; a failure there stops them (nothing is
    // assigned or written) and leaves the dialog open. False on any failure.
    bool Save();
    bool SaveTag();
    bool SaveVQM();
    bool SaveDatabase();
    void ExecuteCommand(const std::string& text);
    // "Start PFL" / "Stop PFL".
    void TogglePFL();
    // The cue sheet import after its file dialog; false when cancelled.
    bool ImportCueSheet(const std::string& fileName);
    // "Select..." of the icon (Shift at the latest key press embeds the picture) and
    // "Replace file": each through its file dialog.
    void SelectIcon();
    void ReplaceFile();
    // Adds a new cue item of the addable class at `index` once its dialog accepts it.
    void AddCueItem(int index);

    bool WithPFL() const { return withPFL_; }
    TPFLPlayerControl* PFLControl() const { return pflControl_.get(); }
    TPFLPlayer* PFLPanel() const { return pflPanel_; }
    QWidget* AdvancedPFLHost() const { return pflHost_; }
    QPushButton* StartPFLButton() const { return btnStartPFL_; }
    QLineEdit* EndingEdit() const { return edEnding_; }
    QLineEdit* DurationEdit() const { return edDuration_; }
    QComboBox* TypeList() const { return cbType_; }
    QLineEdit* URLEdit() const { return edURL_; }
    QComboBox* CommandEdit() const { return cbCommand_; }
    QGroupBox* URLGroup() const { return gbURL_; }
    QGroupBox* CommandGroup() const { return gbCommand_; }
    QPushButton* ColorReset() const { return btnColorReset_; }
    void SetSwatchColor(const QColor& color);
    QLineEdit* FilenameEdit() const { return edFilename_; }
    QLabel* LastPlayedLabel() const { return lblLastPlayed_; }
    QLabel* PlannedLabel() const { return lblPlanned_; }
    QTableWidget* AttributeGrid() const { return sgAttributes_; }
    // The value of row `row`, whether typed or picked.
    QString AttributeValue(int row) const;
    void SetAttributeValue(int row, const QString& value);
    void AddAttributeRow();
    TTextPlaylistTreeView* ContainerView() const { return tvContainer_; }
    QTabBar* RegionTabs() const { return tsRegions_; }
    TTextPlaylistTreeView* RegionView() const { return tvRegion_; }
    TCueDataTreeView* CueDataView() const { return tvCueData_; }
    QMenu* AddCueMenu() const { return mnuAddCue_; }
    QToolButton* CueDeleteButton() const { return btnCueDelete_; }
    QPushButton* FileTagButton() const { return btnTag_; }

    const Ref<IPlaylistItem>& Item() const { return item_; }
    const Ref<IPlaylistItem>& Copy() const { return copy_; }
    QTabWidget* Pages() const { return pages_; }
    QWidget* Page(const char* caption) const;
    QLineEdit* TitleEdit() const { return edTitle_; }
    QPlainTextEdit* ArtistsEdit() const { return memArtists_; }
    QPlainTextEdit* CommentEdit() const { return memComment_; }
    QCheckBox* FixedTime() const { return cbFixedTime_; }
    QTimeEdit* FixedTimeEdit() const { return dtpFixedTime_; }
    QSpinBox* FadeEdit() const { return edFade_; }
    QListWidget* OptionsList() const { return lbOptions_; }
    QGroupBox* ExportGroup() const { return gbExport_; }
    QPushButton* MetadataButton() const { return btnVQM_; }
    QPushButton* DatabaseButton() const { return btnDatabase_; }
    std::string LastError() const { return lastError_; }

    static const std::vector<TEditItemForm*>& OpenEditors();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildGeneralPage(bool shown);
    void BuildAudioFilePage();
    void BuildContainerPages(const TItemEditorPages& shown);
    void BuildAttributesPage(bool shown);
    void BuildCueDataPage(bool shown);
    void BuildPFLPage(bool shown);
    void ShowRegion(int index);
    void StartPFL();
    void ClosePFL();
    void SelectColor();
    void PaintIcon();
    void Apply();
    bool Guarded(const char* failure, const std::function<void()>& action);
    void HandleMessage(const Ref<IBaseMessage>& message);
    // Whether one of the engine's playlists holds the item.
    bool InAnyPlaylist() const;

    IInstanceData* instance_;
    bool playing_;
    bool withPFL_;
    bool pflStarted_ = false;
    Qt::KeyboardModifiers shiftState_;
    Ref<IPlaylistItem> item_;
    Ref<IPlaylistItem> copy_;
    Ref<IDatabase> database_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    std::string lastError_;
    QTabWidget* pages_;
    QLineEdit* edTitle_;
    QPlainTextEdit* memArtists_;
    QPlainTextEdit* memComment_;
    QCheckBox* cbFixedTime_;
    QTimeEdit* dtpFixedTime_;
    QSpinBox* edFade_;
    QWidget* gbPlayback_;
    QListWidget* lbOptions_;
    QGroupBox* gbExport_;
    QPushButton* btnVQM_;
    QPushButton* btnDatabase_;
    QPushButton* btnTag_ = nullptr;
    QLineEdit* edEnding_ = nullptr;
    QLineEdit* edDuration_ = nullptr;
    QComboBox* cbType_ = nullptr;
    QGroupBox* gbURL_ = nullptr;
    QLineEdit* edURL_ = nullptr;
    QGroupBox* gbCommand_ = nullptr;
    QComboBox* cbCommand_ = nullptr;
    QLabel* swatch_ = nullptr;
    QColor swatchColor_;
    QPushButton* btnColorReset_ = nullptr;
    QLabel* icon_ = nullptr;
    QLineEdit* edFilename_ = nullptr;
    QLabel* lblLastPlayed_ = nullptr;
    QLabel* lblPlanned_ = nullptr;
    QTableWidget* sgAttributes_ = nullptr;
    std::vector<std::pair<std::string, std::string>> attributeChoices_;
    TTextPlaylistTreeView* tvContainer_ = nullptr;
    QTabBar* tsRegions_ = nullptr;
    TTextPlaylistTreeView* tvRegion_ = nullptr;
    TCueDataTreeView* tvCueData_ = nullptr;
    QMenu* mnuAddCue_ = nullptr;
    QToolButton* btnCueDelete_ = nullptr;
    QToolButton* btnCueEdit_ = nullptr;
    std::vector<Ref<IFactoryClass>> cueClasses_;
    Owned<TPFLPlayerControl> pflControl_;
    TPFLPlayer* pflPanel_ = nullptr;
    QWidget* pflHost_ = nullptr;
    QPushButton* btnStartPFL_ = nullptr;
};

// The cue data of an item: time, type and parameters per entry, sorted by time.
class TCueDataTreeView final : public TPersistentListTreeView {
public:
    TCueDataTreeView(QWidget* parent, IInstanceData* instance);
    QString CellText(const Ref<IInterface>& item, int column) const override;
    int CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const override;
};

// Fills the views' item dialog entries: the editor non-modal, one per "EXTRAPFL" toggle of an
// item (pre-listening it), closed by "EXTRAPFL OFF".
void InstallItemEditor();

} // namespace ondavera
