#pragma once

#include "gui/framework/config_page.h"

#include <string>
#include <vector>

class QMenu;
class QPushButton;
class QTreeWidget;

namespace ondavera {

class IStrings;
class TBaseToolWindowForm;

// "Custom Screen Objects": the tool windows above and below the playlists, in display order,
// as live (never shown) windows that write themselves back on Save.
class TScreenObjectsConfigPageForm : public TBaseConfigPageForm {
public:
    TScreenObjectsConfigPageForm(QWidget* owner, IInstanceData* instance);
    ~TScreenObjectsConfigPageForm() override;
    static std::string GetPagePath();
    void SaveSettings() override;

    // One object: a live window, or the stored section of a kind no module registers, kept
    // as it is so that a start without that module does not delete the user's settings.
    struct TEntry {
        std::string type;
        TBaseToolWindowForm* form = nullptr;
        Ref<IStrings> raw;
    };
    const std::vector<TEntry>& Entries() const { return entries_; }
    QTreeWidget* List() const { return lvToolWindows_; }
    QMenu* AddMenu() const { return mnuAddScreenObject_; }

    void AddKind(int index);
    void RemoveSelected();
    void EditSelected();
    void Sort();
    void Move(int from, int to);
    int Selected() const;
    void Select(int row);

protected:
    // The object's configuration dialog, modally; true on OK.
    virtual bool Configure(TBaseToolWindowForm* form);

private:
    void Fill();
    void UpdateButtons();

    std::vector<TEntry> entries_;
    QWidget* holder_;
    QTreeWidget* lvToolWindows_;
    QMenu* mnuAddScreenObject_;
    QPushButton* btnRemove_;
    QPushButton* btnEdit_;
    QPushButton* btnUp_;
    QPushButton* btnDown_;
};

} // namespace ondavera
