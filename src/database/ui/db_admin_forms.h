#pragma once

#include "database/manager/scheduler.h"
#include "database/manager/storage_sync.h"
#include "database/manager/template_admin.h"

#include <QDialog>

#include <memory>
#include <mutex>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QTreeWidget;

namespace ondavera {

class TTextPlaylistTreeView;

// Message boxes of the administration dialogs, owned by the dialog that asks.
class TDialogPrompts : public IDBManagerPrompts {
public:
    explicit TDialogPrompts(QWidget* owner) : owner_(owner) {}
    TSaveAnswer AskSavePlaylist() override { return saNo; }
    TDeleteAnswer AskDeleteOrRemove() override { return daCancel; }
    bool Confirm(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

private:
    QWidget* owner_;
};

// "Edit Hour Template": name, description and the slots with their folder chooser.
class TDBAdminTemplateEditForm final : public QDialog {
public:
    TDBAdminTemplateEditForm(QWidget* owner, Ref<IDBTemplate> edited, Ref<IOndaveraDB> database,
                             IInstanceData* instance);

    QLineEdit* EdName() const { return edName_; }
    QTreeWidget* Slots() const { return slots_; }
    // The open folder chooser, or none.
    QComboBox* Chooser() const { return chooser_; }
    void AddSlot();
    void RemoveSlots();
    void Ok();

private:
    void Fill();
    void BeginEdit(int row);
    void EndEdit(bool commit);

    Ref<IDBTemplate> edited_;
    TDBTemplateEditor editor_;
    TDialogPrompts prompts_;
    QLineEdit* edName_;
    QTextEdit* memDescription_;
    QTreeWidget* slots_;
    QComboBox* chooser_ = nullptr;
    int editRow_ = -1;
    bool filling_ = false;
};

// "Manage Hour Templates".
class TDBAdminTemplatesForm final : public QDialog {
public:
    TDBAdminTemplatesForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance);

    QListWidget* List() const { return lbTemplates_; }
    void New();
    void Edit();
    void Delete();

private:
    void Fill();
    void UpdateButtons();
    bool RunEditor(const Ref<IDBTemplate>& edited);

    Ref<IOndaveraDB> database_;
    IInstanceData* instance_;
    TDialogPrompts prompts_;
    TDBTemplateAdmin admin_;
    QListWidget* lbTemplates_;
    QPushButton* btnEdit_;
    QPushButton* btnDelete_;
};

// "Hour Template Assignments": weekdays across, hours down.
class TDBAdminTemplateGridForm final : public QDialog {
public:
    TDBAdminTemplateGridForm(QWidget* owner, Ref<IOndaveraDB> database);

    QTableWidget* Grid() const { return sgGrid_; }
    QMenu* ChangeMenu() const { return mnuChange_; }
    TDBAssignmentGrid& Assignments() { return grid_; }
    // Every cell of the grid's selection gets the template (0 clears).
    void ChangeSelection(int templateIndex);
    void Ok();

private:
    void Paint();

    TDBAssignmentGrid grid_;
    QTableWidget* sgGrid_;
    QMenu* mnuChange_;
};

// "Mini Scheduler": generates the hour playlists of a range of days. The run stays on the
// window thread and lets the window handle its events between hours, so "Cancel" is heard.
class TDBSchedulerForm final : public QDialog {
public:
    TDBSchedulerForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance);

    QDateEdit* FirstDay() const { return dtpFirstDay_; }
    QDateEdit* LastDay() const { return dtpLastDay_; }
    QListWidget* Hours() const { return clbHours_; }
    QPushButton* BtnGo() const { return btnGo_; }
    QProgressBar* Progress() const { return pbProgress_; }
    QPlainTextEdit* Log() const { return memLog_; }
    TDBMiniScheduler& Scheduler() { return scheduler_; }
    void Go();

protected:
    void reject() override;

private:
    void ShowDays();
    void SetHours(bool checked);

    IInstanceData* instance_;
    TDBMiniScheduler scheduler_;
    TSchedulerDays days_;
    QWidget* pnlTop_;
    QDateEdit* dtpFirstDay_;
    QDateEdit* dtpLastDay_;
    QListWidget* clbHours_;
    QPushButton* btnGo_;
    QPushButton* btnClose_;
    QProgressBar* pbProgress_;
    QPlainTextEdit* memLog_;
    TTextPlaylistTreeView* preview_;
    bool showing_ = false;
};

// "Select Playlist": the week overview that "Go To..." opens.
class TDBSelectPlaylistForm final : public QDialog {
public:
    TDBSelectPlaylistForm(QWidget* owner, TDateTime slot, Ref<IOndaveraDB> database);

    TDateTime SelectedSlot() const { return overview_.SelectedSlot(); }
    QTableWidget* Grid() const { return vstGrid_; }
    QLabel* Top() const { return pnlTop_; }
    TDBWeekOverview& Overview() { return overview_; }
    void Focus(int row, int column);

private:
    void Paint();

    TDialogPrompts prompts_;
    TDBWeekOverview overview_;
    QLabel* pnlTop_;
    QTableWidget* vstGrid_;
};

// "Synchronize Storage": new and missing files of a storage. The scan runs on a worker; it
// only writes its progress under a lock, which the window reads on a timer.
class TDBSyncForm final : public QDialog {
public:
    TDBSyncForm(QWidget* owner, int storage, Ref<IOndaveraDB> database, IInstanceData* instance);
    ~TDBSyncForm() override;

    TDBStorageSync& Sync() { return *sync_; }
    QTreeWidget* NewFiles() const { return vstNewFiles_; }
    QTreeWidget* MissingFiles() const { return vstMissingFiles_; }
    QCheckBox* NewSelectAll() const { return cbNewFilesSelectAll_; }
    QPushButton* BtnImport() const { return btnNewFilesImport_; }
    QPushButton* BtnDelete() const { return btnMissingFilesDelete_; }
    QPushButton* BtnResolve() const { return btnResolve_; }
    QString Status(int panel) const;
    bool ScanDone() const { return scanned_; }
    void Import();
    void DeleteMissing();
    void Resolve();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Start();
    void ScanFinished();
    void FillLists();
    void ReadSelection();
    void UpdateControls();
    void SetStatus(const std::string& panel0, const std::string& panel1);
    TDBStorageSync::TCallbacks Callbacks();

    TDialogPrompts prompts_;
    std::unique_ptr<TDBStorageSync> sync_;
    QTreeWidget* vstNewFiles_;
    QTreeWidget* vstMissingFiles_;
    QCheckBox* cbNoAutoCue_;
    QComboBox* cbItemType_;
    QComboBox* cbeFolder_;
    std::vector<int> folders_;
    QCheckBox* cbNewFilesSelectAll_;
    QCheckBox* cbMissingFilesSelectAll_;
    QPushButton* btnNewFilesImport_;
    QPushButton* btnMissingFilesDelete_;
    QPushButton* btnResolve_;
    QLabel* status0_;
    QLabel* status1_;
    QProgressBar* pbProgress_;
    std::mutex scanLock_;
    std::string scanFolder_;
    int scanFound_ = 0;
    bool firstShow_ = true;
    bool scanned_ = false;
    bool updating_ = false;
};

} // namespace ondavera
