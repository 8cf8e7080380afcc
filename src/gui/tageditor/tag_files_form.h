#pragma once

#include "core/object/interface.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace ondavera {

class IInstanceData;
class IPlaylist;

// Makes the browser host of the tag editor inside `parent`, opened on the directory tree at
// "Desktop" (`oldStyle` from the browser options), handing every playlist the user inserts
// to `insert`. The browsers plug theirs in; without one the left side stays empty.
using TTagBrowserHostMaker = std::function<QWidget*(QWidget* parent, IInstanceData* instance, bool oldStyle,
                                                    std::function<void(const Ref<IPlaylist>&)> insert)>;
void SetTagBrowserHostMaker(TTagBrowserHostMaker maker);

// The main window of the mode "tag": the browsers on the left, the item editor of the file
// the user picks embedded on the right.
class TTagFilesForm final : public QWidget {
public:
    TTagFilesForm(QWidget* owner, IInstanceData* instance);
    ~TTagFilesForm() override;

    // Frees every open item editor, then edits the first item of the playlist.
    void OpenItem(const Ref<IPlaylist>& playlist);
    // Shows the window and returns once it is closed.
    void RunUntilClosed();

    QWidget* BrowserPanel() const { return pnlBrowser_; }
    QWidget* RightPanel() const { return pnlRight_; }
    QWidget* BrowserHost() const { return browserHost_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Errors of the start-up: their count, then the system log.
    void ReportStartErrors();
    static void FreeOpenEditors();

    IInstanceData* instance_;
    bool firstShow_ = true;
    QWidget* pnlBrowser_;
    QWidget* pnlRight_;
    QLabel* lblHint_;
    QWidget* browserHost_ = nullptr;
    std::function<void()> onClose_;
};

} // namespace ondavera
