/*
 * Creates and fills the Qt controls that configuration pages share. A check list carries an option
 * number in each entry: LoadChecks sets the marks from a bit set, and ChecksOf turns them back
 * into one. The combo boxes offer time formats, monitors and colours, with SelectColor choosing an
 * entry by its stored value. TSwapListWidget is a list in which dragging one entry onto another
 * exchanges their texts; it remembers the pressed row and uses it at the drop. New widgets are
 * handed to the Qt parent passed in.
 */
#include "dialogs/config/pages/page_controls.h"

#include "core/platform/translate.h"
#include "core/text/format.h"
#include "gui/framework/qt_text.h"

#include <QComboBox>
#include <QDropEvent>
#include <QMouseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QSpinBox>

#include <algorithm>

namespace ondavera {

std::string S(const QString& text) { return text.toStdString(); }

namespace {
const char* const TimeFormats[] = {"nn:ss", "nn:ss.u", "nn:ss.zzz", "hh:nn:ss", "ss", "ss.u"};

struct TNamedColor {
    const char* name;
    TColor value;
};
// The values have blue in the high byte and red in the low one: Red is 0x0000FF and Blue is
// 0xFF0000.
const TNamedColor NamedColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000},   {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},   {"White", 0xFFFFFF},
    // extended
    {"MoneyGreen", 0xC0DCC0}, {"SkyBlue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"MedGray", 0xA4A0A0},
};

// System colours are stored as their index with the high bit set; the players resolve them.
const char* const SystemColorNames[] = {
    "ScrollBar",    "Background",    "ActiveCaption",    "InactiveCaption", "Menu",
    "Window",       "WindowFrame",   "MenuText",         "WindowText",      "CaptionText",
    "ActiveBorder", "InactiveBorder", "AppWorkSpace",    "Highlight",       "HighlightText",
    "BtnFace",      "BtnShadow",     "GrayText",         "BtnText",         "InactiveCaptionText",
    "BtnHighlight", "3DDkShadow",    "3DLight",          "InfoText",        "InfoBk",
    nullptr,        "HotLight",      "GradientActiveCaption", "GradientInactiveCaption", "MenuHighlight",
    "MenuBar",
};
} // namespace

// A check list of `count` options; item i stands for option `first + i`.
QListWidget* CheckList(QWidget* parent, const char* name, int count, int first,
                       const std::function<std::string(int)>& caption) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(Q(caption(first + i)), list);
        // The option number travels with the entry, so loading and saving do not depend on the
        // row. With first 8 and count 3, rows 0 to 2 stand for options 8 to 10.
        item->setData(Qt::UserRole, first + i);
        // Without the selectable flag an entry can be ticked but not selected.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

// With bits 0x5 and options 0 to 2, the first and third entries get a mark. Option numbers must
// lie in 0 to 31, the width of the set.
void LoadChecks(QListWidget* list, std::uint32_t bits) {
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const int option = item->data(Qt::UserRole).toInt();
        item->setCheckState((bits >> option) & 1u ? Qt::Checked : Qt::Unchecked);
    }
}

// The whole list makes the edited part of the set; options the list does not show keep their bits.
std::uint32_t ChecksOf(QListWidget* list, std::uint32_t bits) {
    // Starting from binary 1001 with a list showing options 0 and 1, of which only 1 is ticked,
    // bit 0 is cleared, bit 1 is set and bit 3 stays: 1010.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const std::uint32_t bit = 1u << item->data(Qt::UserRole).toInt();
        bits = item->checkState() == Qt::Checked ? bits | bit : bits & ~bit;
    }
    return bits;
}

QComboBox* TimeFormatBox(QWidget* parent, const QString& name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    // Editable, so the listed formats are suggestions and a stored format outside the list can
    // still be shown.
    box->setEditable(true);
    for (const char* format : TimeFormats) {
        box->addItem(format);
    }
    return box;
}

QSpinBox* UpDown(QWidget* parent, const char* name, int min, int max) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    // A new spin box accepts 0 to 99; the range must be set before a value, or a larger one would
    // be cut to 99.
    spin->setRange(min, max);
    return spin;
}

// Lists the set bits in ascending order: mask 0x0A gives 1 and 3.
static std::vector<int> EditedMembers(std::uint32_t mask) {
    std::vector<int> members;
    for (int i = 0; i < 32; ++i) {
        if ((mask >> i) & 1u) {
            members.push_back(i);
        }
    }
    return members;
}

QListWidget* MaskedCheckList(QWidget* parent, const char* name, std::uint32_t mask,
                             const std::function<std::string(int)>& caption) {
    // Starts from an empty check list and adds one entry for each bit in the mask, which allows
    // gaps between options. The entries carry the same role data as those of CheckList, so
    // LoadChecks and ChecksOf work on both.
    auto* list = CheckList(parent, name, 0, 0, caption);
    for (int option : EditedMembers(mask)) {
        auto* item = new QListWidgetItem(Q(caption(option)), list);
        item->setData(Qt::UserRole, option);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}


// Fills the caller's array in the order remaining, elapsed, ramp. The group box owns the combo
// boxes, so the pointers are valid only as long as it lives.
QGroupBox* PlayerTimeFormats(QWidget* parent, const std::string& prefix, QComboBox* (&boxes)[3]) {
    auto* group = new QGroupBox(Tr("Time Formats"), parent);
    auto* layout = new QFormLayout(group);
    const char* names[] = {"Remain", "Elapsed", "Ramp"};
    const char* captions[] = {"Remaining time:", "Elapsed time:", "Ramp:"};
    for (int i = 0; i < 3; ++i) {
        boxes[i] = TimeFormatBox(group, Q(prefix + names[i]));
        layout->addRow(Tr(captions[i]), boxes[i]);
    }
    return group;
}

QComboBox* MonitorBox(QWidget* parent, const char* name, int stored) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItem(Tr("Default"));
    for (int i = 1; i <= static_cast<int>(QGuiApplication::screens().size()); ++i) {
        box->addItem(Q(Format(Translate("Maximize on monitor %d"), i)));
    }
    // The index is the stored number itself: 0 is the default and i is monitor i. With two screens
    // there are three entries, so a stored 5 selects index 2.
    box->setCurrentIndex(std::clamp(stored, 0, box->count() - 1));
    return box;
}

QComboBox* ColorBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const TNamedColor& color : NamedColors) {
        box->addItem(Tr(color.name), color.value);
    }
    // The position in the table is the system colour's index, so "Window" at 5 becomes 0x80000005.
    // The null entry at 25 gets no item but keeps the names after it at their right index.
    for (std::size_t i = 0; i < std::size(SystemColorNames); ++i) {
        if (SystemColorNames[i]) {
            box->addItem(Tr(SystemColorNames[i]), static_cast<TColor>(0x80000000u | i));
        }
    }
    return box;
}

void SelectColor(QComboBox* box, TColor value) {
    // An unknown value such as 0x123456 is appended as "$00123456"; selecting it again finds that
    // entry and adds no second one.
    int index = box->findData(value);
    if (index < 0) {
        // A colour without a name keeps its value under its number.
        box->addItem(Q(Format("$%.8X", static_cast<unsigned>(value))), value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

TSwapListWidget::TSwapListWidget(QWidget* parent, const char* name) : QListWidget(parent) {
    setObjectName(name);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Copy, not move: the view would otherwise remove the dragged entries after the drop.
    setDefaultDropAction(Qt::CopyAction);
}

void TSwapListWidget::mousePressEvent(QMouseEvent* event) {
    QListWidgetItem* item = itemAt(event->position().toPoint());
    // Noted before the base class handles the press, which may start a drag later. A press on
    // empty space gives -1, which DropOnto refuses.
    pressed_ = item ? row(item) : -1;
    QListWidget::mousePressEvent(event);
}

void TSwapListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TSwapListWidget::dragMoveEvent(QDragMoveEvent* event) {
    // Only a position over an entry is accepted, since a swap needs a partner; entries from other
    // widgets are turned away.
    if (event->source() == this && itemAt(event->position().toPoint())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TSwapListWidget::dropEvent(QDropEvent* event) {
    // The base class is not called, as its handling would insert copies of the dragged entries
    // instead of swapping.
    if (event->source() != this || !DropOnto(itemAt(event->position().toPoint()))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Exchanges the pressed entry with the target: A, B, C with A dropped on C becomes C, B, A. Only
// the texts move, while other item data stays with its row. Even if several entries are selected,
// only the pressed one takes part. Returns false without a target or if the remembered row is no
// longer in the list.
bool TSwapListWidget::DropOnto(QListWidgetItem* target) {
    if (!target || pressed_ < 0 || pressed_ >= count()) {
        return false;
    }
    QListWidgetItem* dragged = item(pressed_);
    // Dropping an entry on itself changes no text but still counts as handled and selects it.
    if (dragged != target) {
        const QString text = dragged->text();
        dragged->setText(target->text());
        target->setText(text);
    }
    clearSelection();
    setCurrentItem(target);
    target->setSelected(true);
    return true;
}

} // namespace ondavera
