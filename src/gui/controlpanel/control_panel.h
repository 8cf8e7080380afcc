#pragma once

#include "core/object/interface.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QTreeView>

#include <memory>
#include <vector>

namespace ondavera {

class IEngine;
class IInstanceData;

// The running instance as a two-column tree: playlists with their players, counts and state,
// and the configured databases. Children are made when a node is first expanded; the values
// are read whenever a row is painted, so they follow the engine without messages.
class TControlPanelModel final : public QAbstractItemModel {
public:
    enum TNodeKind {
        nkRoot, nkPlaylists, nkPlaylist, nkPlayers, nkPlayer, nkItemCount, nkDuration, nkAutomation,
        nkOptions, nkOption, nkDatabases, nkDatabase, nkType, nkUniqueID, nkConnected,
    };

    TControlPanelModel(QObject* parent, IInstanceData* instance);
    ~TControlPanelModel() override;

    // Clears the tree; with an engine, adds the root node.
    void SetEngine(Ref<IEngine> engine);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct TNode {
        TNodeKind kind;
        // The playback control, database or engine the node reads from.
        Ref<IInterface> object;
        int index = 0;
        bool hasChildren = false;
        bool fetched = false;
        TNode* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<TNode>> children;
    };
    TNode* NodeOf(const QModelIndex& index) const;
    QString ObjectText(const TNode& node) const;
    QString ValueText(const TNode& node) const;
    // The children a node gets when it is expanded.
    std::vector<std::unique_ptr<TNode>> MakeChildren(const TNode& node) const;

    IInstanceData* instance_;
    Ref<IEngine> engine_;
    // The invisible top: holds the root node while there is an engine.
    TNode top_;
};

class TControlPanelTreeView final : public QTreeView {
public:
    TControlPanelTreeView(QWidget* parent, IInstanceData* instance);
    void SetEngine(Ref<IEngine> engine);
    TControlPanelModel& Model() { return *model_; }

private:
    TControlPanelModel* model_;
};

// "Control Panel": the tree above a "Close" button.
class TControlPanelForm final : public QDialog {
public:
    TControlPanelForm(QWidget* owner, IInstanceData* instance);
    // Kept until the window goes; the tree shows it from its root.
    void SetEngine(Ref<IEngine> engine);
    TControlPanelTreeView& Tree() { return *tree_; }

private:
    TControlPanelTreeView* tree_;
};

} // namespace ondavera
