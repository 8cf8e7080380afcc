#pragma once

#include <QStringList>
#include <QTableWidget>

#include <string>

namespace ondavera {

class IInstanceData;

// A two-column list of keys and the commands they fire: the key is fixed per row, the command
// is typed or picked from the instance's command list (16 rows drop down).
class TCommandGrid : public QTableWidget {
public:
    TCommandGrid(const char* name, const char* keyTitle, IInstanceData* instance, bool pickList = true);

    // Appends a row; `data` stays with it.
    int AddRow(const QString& key, const std::string& command, const QVariant& data = {});
    // The row whose data (or, without data, whose key) equals `value`; -1 when none.
    int FindRow(const QVariant& value) const;
    std::string Command(int row) const;
    QVariant Data(int row) const;
    QString Key(int row) const;
    // Keeps the first `count` rows and adds rows up to it, row n being `key(n)` with
    // `command(n)`; rows already there stay as they are.
    void Resize(int count, const std::function<QString(int)>& key, const std::function<std::string(int)>& command);
    // Removes the selected row, when one is selected.
    void DeleteSelected();

private:
    QStringList commands_;
    bool pickList_;
};

} // namespace ondavera
