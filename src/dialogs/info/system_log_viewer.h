#pragma once

#include "core/instance/instance_data.h"
#include "core/object/shared_types.h"
#include "gui/lists/list_tree_view.h"

#include <QDialog>

#include <string>

class QPushButton;
class QToolButton;

namespace ondavera {

// The categories a new viewer shows: playlist and debug entries stay hidden until chosen.
inline constexpr TLogCategories DefaultLogFilter{(1u << lcInfo) | (1u << lcError) | (1u << lcWarning) |
                                                (1u << lcStatus) | (1u << lcUnknown)};

// The entries of the system log, newest first, filtered by category.
class TSystemLogTreeView final : public TBaseListTreeView {
public:
    TSystemLogTreeView(QWidget* owner, IInstanceData* instance);

    TLogCategories Filter() const { return filter_; }
    // Shows exactly the entries of those categories; the others get no rows.
    void SetFilter(TLogCategories categories);

    // The selected entries, last row first, one CR LF terminated line each.
    std::string SelectionText();
    void Copy();
    QAction* CopyAction() const { return copy_; }
    void PopupMenuPopup() override;

    QString CellText(const Ref<IInterface>& item, int column) const override;
    QVariant CellDecoration(const Ref<IInterface>& item, int column) const override;
    int CompareNodes(const Ref<IInterface>& a, const Ref<IInterface>& b, int column) const override;

protected:
    void CreatePopupMenu(QMenu& menu) override;
    bool ShowsItem(const Ref<IInterface>& item) const override;

private:
    TLogCategories filter_ = DefaultLogFilter;
    QAction* copy_ = nullptr;
};

// "System Log": a window of its own (own taskbar entry) over the system log, with Clear and
// a category filter. "Close" is there only when it runs modally.
class TSystemLogViewerForm final : public QDialog {
public:
    // `computerName` empty: the machine's host name.
    TSystemLogViewerForm(QWidget* owner, IInstanceData* instance, const std::string& computerName = {});

    TSystemLogTreeView* View() const { return view_; }
    QToolButton* FilterButton() const { return filter_; }
    QPushButton* CloseButton() const { return close_; }

    // Shows the window modally, with "Close".
    int ShowModal();
    // Asks first; Yes empties the system log.
    void Clear();
    // The filter menu as it opens: one checked entry per shown category.
    QMenu* FilterMenu() const { return filterMenu_; }

private:
    IInstanceData* instance_;
    TSystemLogTreeView* view_;
    QToolButton* filter_;
    QMenu* filterMenu_;
    QPushButton* close_;
};

// The host name of this machine.
std::string ComputerName();

// At a window's start: when the system log already holds errors, "%d error(s) occured during
// initialization." with their count, then the system log, modally.
void ReportInitializationErrors(QWidget* owner, IInstanceData* instance);

} // namespace ondavera
