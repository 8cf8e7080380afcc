#pragma once

#include "dialogs/config/device_tree_rows.h"

#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>

namespace ondavera {

class IInstanceData;
class TDeviceConfigTreeView;

// The rows of the device assignment tree as a Qt model: "Player" and "Device".
class TDeviceConfigModel final : public QAbstractItemModel {
public:
    explicit TDeviceConfigModel(TDeviceConfigTreeView& view);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static TDeviceNode* NodeOf(const QModelIndex& index);
    QModelIndex IndexOf(const TDeviceNode* node, int column) const;
    void Reset(const std::function<void()>& change);
    void RowChanged(const QModelIndex& index);

private:
    TDeviceConfigTreeView& view_;
};

// The drop-down of a "Device" cell: "(default)" and every device of the instance. A choice
// changes the instance's device assignment at once.
class TDeviceConfigEditLink final : public QStyledItemDelegate {
public:
    explicit TDeviceConfigEditLink(TDeviceConfigTreeView& view);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    TDeviceConfigTreeView& view_;
};

// The page "Audio Devices": which sound device every output of every player uses. Reads and
// changes the instance's device assignment directly; the dialog saves it.
class TDeviceConfigTreeView final : public QTreeView {
public:
    TDeviceConfigTreeView(QWidget* owner, IInstanceData* instance);

    // Rebuilds every row from the instance's engine information and regions.
    void Rebuild();

    TDeviceTreeRows& Rows() { return rows_; }
    TDeviceConfigModel& Model() { return model_; }
    IInstanceData* Instance() const { return instance_; }
    // The row of a device entry with that key, nullptr when there is none.
    TDeviceNode* FindEntry(TPlayerType type, int parentIndex, int index, int region, bool pfl) const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    IInstanceData* instance_;
    TDeviceTreeRows rows_;
    TDeviceConfigModel model_;
    TDeviceConfigEditLink editLink_;
};

} // namespace ondavera
