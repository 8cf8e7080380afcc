#pragma once

#include "core/instance/instance_data.h"
#include "core/object/instance_object.h"
#include "dialogs/config/config_tree.h"

#include <QDialog>

#include <functional>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace ondavera {

class IConfigPage;
class TDeviceConfigTreeView;

// "Ondavera Configuration": the page tree, the page area and Save / Cancel. Nothing is
// written before Save; the device assignment tree changes the instance's assignment at once
// and Save writes it last. While it exists the dialog is a client of the instance and answers
// its engine information from the counts being edited.
class TConfigForm final : public QDialog, public TSemiInterfacedObject, public virtual IEngineInfo {
public:
    // Builds the frame, places every module page and, when the system log already holds
    // errors, reports them and shows the system log modally.
    TConfigForm(QWidget* owner, IInstanceData* instance);
    ~TConfigForm() override;

    int GetPlaybackControlCount() override { return counts_.PlaybackControlCount(); }
    int GetPlayerCount(int iPlaybackControl) override { return counts_.PlayerCount(iPlaybackControl); }
    int GetCartPlayerCount() override { return counts_.CartPlayerCount(); }

    // Asks for the configuration password (none asked when it is empty); false when the
    // check failed, and the dialog is then closed.
    bool CheckAccess();
    // The password check, then the dialog modally. QDialog::Accepted after Save.
    int Run();

    // The writes of the built-in pages, run by Save in the order added, before the module
    // pages.
    void AddSaveStep(std::function<void()> step) { saveSteps_.push_back(std::move(step)); }
    // Built-in steps, then every module page (ApplySettings, SaveSettings) in creation order,
    // then the device assignment; then the dialog closes. A failure stops there and leaves
    // the dialog open.
    void Save();

    IInstanceData* Instance() const { return instance_; }
    TConfigTree& Tree() { return tree_; }
    TConfigCounts& Counts() { return counts_; }
    QTreeWidget* Menu() const { return tvMenu_; }
    QStackedWidget* PageArea() const { return pcConfig_; }
    QPushButton* SaveButton() const { return btnSave_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    TDeviceConfigTreeView* DeviceTree() const { return deviceTree_; }
    // The module pages in creation order.
    const std::vector<QWidget*>& Pages() const { return pages_; }
    // The tree item of a node.
    QTreeWidgetItem* ItemOf(const TConfigTreeNode* node) const;
    // The node an item stands for.
    static TConfigTreeNode* NodeOf(const QTreeWidgetItem* item);
    // Rebuilds the playlist and player nodes and the device tree from the counts.
    void CountsChanged();

protected:
    // Up and Down in the page tree pass the grouping nodes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddModulePages();
    void StepMenu(bool down);
    void FillTree();
    void FillModules(QWidget* page);
    void MenuChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    std::vector<int> TreeCounts() const;

    IInstanceData* instance_;
    TConfigTree tree_;
    TConfigCounts counts_;
    QTreeWidget* tvMenu_;
    QStackedWidget* pcConfig_;
    QPushButton* btnSave_;
    QPushButton* btnCancel_;
    TDeviceConfigTreeView* deviceTree_ = nullptr;
    std::vector<QWidget*> pages_;
    std::vector<IConfigPage*> configPages_;
    std::vector<std::function<void()>> saveSteps_;
    bool reverting_ = false;
    // The playlist and player counts the tree's playlist nodes were built for.
    std::vector<int> treeCounts_;
};

} // namespace ondavera
