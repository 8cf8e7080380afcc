#pragma once

#include "database/manager/storage_admin.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ondavera {

// "Edit Storage": name, description, the shared default location and this computer's folder.
class TAdminStoragesEditForm final : public QDialog {
public:
    explicit TAdminStoragesEditForm(QWidget* owner);

    TStorageFields Fields() const;
    void SetFields(const TStorageFields& fields);
    QPushButton* BtnOk() const { return btnOk_; }

private:
    void Changed();

    QLineEdit* edName_;
    QLineEdit* edDescription_;
    QLineEdit* edDefaultLocation_;
    QLineEdit* edOverrideLocation_;
    QPushButton* btnOk_;
};

// "Manage Storages": the storages with their item counts. The local form adds plain
// folders; the server form edits names, descriptions and this computer's folders too.
class TDBAdminStoragesForm final : public QDialog, public IDBManagerPrompts {
public:
    TDBAdminStoragesForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance);

    QTreeWidget* List() const { return list_; }
    void Add();
    void Edit();
    void Remove();

private:
    TSaveAnswer AskSavePlaylist() override { return saNo; }
    TDeleteAnswer AskDeleteOrRemove() override { return daCancel; }
    bool Confirm(const std::string&) override { return false; }
    void ShowMessage(const std::string& text) override;

    void Fill();
    // The storage index of the focused row; 0 without one.
    int FocusedIndex() const;

    Ref<IOndaveraDB> database_;
    bool server_;
    TDBStorageAdmin admin_;
    QTreeWidget* list_;
};

} // namespace ondavera
