#pragma once

#include "core/object/message_queue.h"
#include "gui/lists/text_playlist_view.h"

#include <QWidget>

#include <memory>

namespace ondavera {

class ICartPlayerControl;

// A cart's stack as an editable list, sorted by position; the loaded item's row is bold.
class TCartStackTreeView : public TTextPlaylistTreeView {
public:
    TCartStackTreeView(QWidget* parent, ICartPlayerControl* iCart, IInstanceData* iInstance);
    ~TCartStackTreeView() override;

    ICartPlayerControl* Cart() const { return cart_; }

protected:
    // The stack is kept with the desktop.
    void Edited() override;

private:
    ICartPlayerControl* cart_;
    std::unique_ptr<TVCLMessageQueue> cartQueue_;
};

// The small window that edits one cart's stack; closing it only hides it.
class TEditCartStackForm : public QWidget {
public:
    TEditCartStackForm(QWidget* parent, ICartPlayerControl* iCart, IInstanceData* iInstance);

    TCartStackTreeView* View() const { return view_; }

private:
    TCartStackTreeView* view_;
};

} // namespace ondavera
