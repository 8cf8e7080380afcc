#pragma once

#include "core/object/interface.h"

#include <QDialog>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;

namespace ondavera {

class IFactory;
class IInstanceData;
class IPlaylist;

// Turns dropped names into playlist items off the window thread. Folders expand in place,
// depth first, their entries in name order; a folder is expanded once per run, so links
// that lead back up the tree end. An item that cannot be made ends the run and keeps the
// items made before it.
class TAddFilesThread {
public:
    // Called on the worker thread; must not block on the window thread.
    using TProgress = std::function<void(const std::string& file)>;
    using TDone = std::function<void()>;

    TAddFilesThread(std::vector<std::string> iFiles, const Ref<IFactory>& iFactory);
    // Asks the run to stop and waits for the file in hand.
    ~TAddFilesThread();
    TAddFilesThread(const TAddFilesThread&) = delete;
    TAddFilesThread& operator=(const TAddFilesThread&) = delete;

    void Start(TProgress iProgress, TDone iDone);
    void Stop() { stop_ = true; }
    void Wait();
    // After the run: the items, and the failure that ended it (empty when none).
    Ref<IPlaylist> Playlist() const { return playlist_; }
    std::string Error() const;

private:
    void Execute();

    std::deque<std::string> files_;
    Ref<IFactory> factory_;
    Ref<IPlaylist> playlist_;
    std::atomic<bool> stop_{false};
    mutable std::mutex errorLock_;
    std::string error_;
    TProgress progress_;
    TDone done_;
    std::thread thread_;
};

// "Preparing Files...": adds the files on a worker while it shows the file in hand; closes
// with Accepted when the run ended by itself (also after a failure, keeping what was added;
// the failure is shown), Rejected on "Cancel", which takes nothing over.
class TPrepareFilesForm final : public QDialog {
public:
    TPrepareFilesForm(QWidget* parent, std::vector<std::string> iFiles, const Ref<IFactory>& iFactory);
    ~TPrepareFilesForm() override;

    Ref<IPlaylist> Result() const { return result_; }
    std::string Error() const { return error_; }
    QLabel* FilenamePanel() const { return pnlFilename_; }
    QPushButton* CancelButton() const { return btnCancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void Finished();

    TAddFilesThread thread_;
    // This window while it lives; read and cleared on the window thread only.
    std::shared_ptr<TPrepareFilesForm*> link_ = std::make_shared<TPrepareFilesForm*>(this);
    Ref<IPlaylist> result_;
    std::string error_;
    QLabel* pnlFilename_;
    QPushButton* btnCancel_;
    bool started_ = false;
    bool cancelled_ = false;
};

// The dropped names prepared into a new playlist of the instance's factory, behind the
// modal "Preparing Files..." window; empty when the user cancelled.
Ref<IPlaylist> DroppedFilesToPlaylist(IInstanceData* iInstance, const std::vector<std::string>& iFiles);

} // namespace ondavera
