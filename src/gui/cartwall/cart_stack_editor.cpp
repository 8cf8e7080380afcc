/*
 * Shows one cart's stack in a tree view and puts that view in a small tool window. The view works
 * on the cart's own stack list, and it also listens to the cart, because the bold row depends on
 * the cart's stack index and not on the list. The cart control must outlive the view, whose
 * destructor still uses it to unsubscribe.
 */
#include "gui/cartwall/cart_stack_editor.h"

#include "core/object/interface_id.h"
#include "core/platform/translate.h"
#include "core/services/cart_wall_intf.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/window_queue.h"
#include "playlist/playlists/playlist.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace ondavera {

namespace {

// Rows follow the stack's order (sorted by "#"), so the row is the stack position.
class TLoadedRowBold : public QStyledItemDelegate {
public:
    TLoadedRowBold(QObject* parent, ICartPlayerControl* cart) : QStyledItemDelegate(parent), cart_(cart) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only top-level rows are compared, as child rows count from 0 again under their parent
        // and could match by chance.
        if (!index.parent().isValid() && index.row() == cart_->GetStackIndex()) {
            option->font.setBold(true);
        }
    }

private:
    ICartPlayerControl* cart_;
};

} // namespace

TCartStackTreeView::TCartStackTreeView(QWidget* parent, ICartPlayerControl* iCart, IInstanceData* iInstance)
    : TTextPlaylistTreeView(parent, iInstance, iCart->GetStack()), cart_(iCart) {
    SetViewOptions(voDragRows | voAcceptFiles);
    setColumnHidden(colTime, true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(colTitle, QHeaderView::Stretch);
    setColumnWidth(colIndex, 30);
    SetAutoSort(true);
    sortByColumn(colIndex, Qt::AscendingOrder);
    // The view does not take ownership of its delegate; the parent passed here is what deletes it.
    setItemDelegate(new TLoadedRowBold(this, cart_));
    cartQueue_ = CreateWindowQueue(iInstance, "TCartStackTreeView", [this](const Ref<IBaseMessage>& message) {
        if (message->GetMessageType() == "PLAYERCONTROL_CHANGE") {
            // A repaint is enough: the rows stay the same and initStyleOption reads the stack
            // index anew.
            viewport()->update();
        }
    });
    if (auto* observable = dynamic_cast<IObservable*>(cart_)) {
        cartQueue_->Subscribe(observable);
    }
}

TCartStackTreeView::~TCartStackTreeView() {
    if (auto* observable = dynamic_cast<IObservable*>(cart_)) {
        cartQueue_->Unsubscribe(observable);
    }
}

void TCartStackTreeView::Edited() {
    DesktopEdited();
}

TEditCartStackForm::TEditCartStackForm(QWidget* parent, ICartPlayerControl* iCart, IInstanceData* iInstance)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QString::fromStdString(Translate("Cart Stack") + " " + iCart->GetCaption()));
    resize(317, 483);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a 1920 x 1080 screen at 0,0 the centre is 959,539 and that of the 317 x 483 window is
        // 158,241, so it goes to 801,298.
        move(screen->geometry().center() - rect().center());
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new TCartStackTreeView(this, iCart, iInstance);
    layout->addWidget(view_, 1);
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(34);
    layout->addWidget(bottom);
}

} // namespace ondavera
