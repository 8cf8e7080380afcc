/*
 * Keeps each row as a read-only key item beside an editable combo box, so a command's text lives
 * in the cell widget and not in a table item. Rows come from AddRow, and the readers depend on
 * that: they use the item and the combo box without a null check.
 */
#include "remote/ui/command_grid.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "gui/framework/qt_text.h"

#include <QComboBox>
#include <QHeaderView>

namespace ondavera {

TCommandGrid::TCommandGrid(const char* name, const char* keyTitle, IInstanceData* instance, bool pickList)
    : QTableWidget(0, 2), pickList_(pickList) {
    setObjectName(name);
    setHorizontalHeaderLabels({keyTitle, "Command"});
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setColumnWidth(0, 120);
    if (Ref<IStrings> list = pickList && instance ? instance->GetCommandList() : nullptr) {
        for (int i = 0; i < list->GetCount(); ++i) {
            commands_.append(Q(list->GetItem(i)));
        }
    }
}

int TCommandGrid::AddRow(const QString& key, const std::string& command, const QVariant& data) {
    const int row = rowCount();
    insertRow(row);
    auto* item = new QTableWidgetItem(key);
    item->setData(Qt::UserRole, data);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    setItem(row, 0, item);
    auto* edit = new QComboBox;
    edit->setObjectName("cbCommand");
    edit->setEditable(true);
    edit->setMaxVisibleItems(16);
    edit->setInsertPolicy(QComboBox::NoInsert);
    edit->addItems(commands_);
    // Set after addItems, because filling an empty combo box selects its first entry and would
    // replace the stored command.
    edit->setEditText(Q(command));
    setCellWidget(row, 1, edit);
    return row;
}

int TCommandGrid::FindRow(const QVariant& value) const {
    for (int row = 0; row < rowCount(); ++row) {
        const QVariant data = Data(row);
        // A row with data is matched on the data alone, even if its key text equals the value.
        if (data.isValid() ? data == value : Key(row) == value.toString()) {
            return row;
        }
    }
    return -1;
}

std::string TCommandGrid::Command(int row) const {
    return static_cast<QComboBox*>(cellWidget(row, 1))->currentText().toStdString();
}

QVariant TCommandGrid::Data(int row) const {
    return item(row, 0)->data(Qt::UserRole);
}

QString TCommandGrid::Key(int row) const {
    return item(row, 0)->text();
}

void TCommandGrid::Resize(int count, const std::function<QString(int)>& key,
                          const std::function<std::string(int)>& command) {
    // Trims from the end. When growing from 3 rows to 5, the callbacks are asked for rows 3 and 4
    // only.
    while (rowCount() > count) {
        removeRow(rowCount() - 1);
    }
    while (rowCount() < count) {
        AddRow(key(rowCount()), command(rowCount()));
    }
}

void TCommandGrid::DeleteSelected() {
    const int row = currentRow();
    // The current row can outlast the selection, so both are checked.
    if (row >= 0 && !selectionModel()->selectedRows().isEmpty()) {
        removeRow(row);
    }
}

} // namespace ondavera
