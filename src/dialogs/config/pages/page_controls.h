#pragma once

#include "core/text/utils.h"

#include <QListWidget>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QSpinBox;
class QWidget;

namespace ondavera {

// Controls the built-in pages of the configuration dialog share.
std::string S(const QString& text);
// A check list of `count` options; item i stands for option `first + i`.
QListWidget* CheckList(QWidget* parent, const char* name, int count, int first,
                       const std::function<std::string(int)>& caption);
// A check list of the options in `mask` only.
QListWidget* MaskedCheckList(QWidget* parent, const char* name, std::uint32_t mask,
                             const std::function<std::string(int)>& caption);
void LoadChecks(QListWidget* list, std::uint32_t bits);
// The list decides the bits it shows; the others stay as in `bits`.
std::uint32_t ChecksOf(QListWidget* list, std::uint32_t bits);
// An editable drop-down of the usual time formats.
QComboBox* TimeFormatBox(QWidget* parent, const QString& name);
// "Time Formats" with the remaining, elapsed and ramp boxes, named `prefix` + "Remain" and so on.
QGroupBox* PlayerTimeFormats(QWidget* parent, const std::string& prefix, QComboBox* (&boxes)[3]);
QSpinBox* UpDown(QWidget* parent, const char* name, int min, int max);
// "Default" and one "Maximize on monitor %d" per screen; a stored index past the last shows the last.
QComboBox* MonitorBox(QWidget* parent, const char* name, int stored);
// The named colours; SelectColor adds an entry for a value without a name.
QComboBox* ColorBox(QWidget* parent, const char* name);
void SelectColor(QComboBox* box, TColor value);

// A list whose entries are reordered by dragging one onto another: the two swap places and the
// drop target is selected. Drags from anywhere else are refused.
class TSwapListWidget final : public QListWidget {
public:
    TSwapListWidget(QWidget* parent, const char* name);

    // The drop of the entry pressed last onto `target`; false when there is nothing to swap.
    bool DropOnto(QListWidgetItem* target);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

private:
    int pressed_ = -1;
};

} // namespace ondavera
