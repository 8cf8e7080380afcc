#pragma once

#include "core/object/interface.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

namespace ondavera {

class IBaseMessage;
class IDatabase;
class IInstanceData;
class IPlaylistItem;
class TVCLMessageQueue;

// The properties of one playlist item. Edits go into a copy; "OK" assigns the copy to the item
// and the exports write the copy, leaving the item as it was.
class TEditItemForm final : public QDialog {
public:
    TEditItemForm(QWidget* owner, const Ref<IPlaylistItem>& item, IInstanceData* instance);
    ~TEditItemForm() override;

    // Each writes the controls into the copy first; a failure there stops them (nothing is
    // assigned or written) and leaves the dialog open. False on any failure.
    bool Save();
    bool SaveVQM();
    bool SaveDatabase();
    void ExecuteCommand(const std::string& text);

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

private:
    void Apply();
    bool Guarded(const char* failure, const std::function<void()>& action);
    void HandleMessage(const Ref<IBaseMessage>& message);

    IInstanceData* instance_;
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
};

// Fills the views' item dialog entries: the editor non-modal, one per "EXTRAPFL" toggle of an
// item, closed by "EXTRAPFL OFF". Its pre-listen page is not there yet: the PFL variants open
// the plain editor.
void InstallItemEditor();

} // namespace ondavera
