#pragma once

#include "database/csv_exporter.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ondavera {

class IInstanceData;

// A small dialog that runs one piece of work on a worker thread when it first shows, with
// the item being worked on, a progress bar and a button that cancels the work (the work
// stops at its next check) and closes the dialog once the work has ended. The worker only
// writes a shared record; the window's timer shows it, so no window call crosses threads.
class TProgressForm final : public QDialog {
public:
    using TWork = std::function<void(IExportProgress&)>;

    explicit TProgressForm(QWidget* owner = nullptr);
    ~TProgressForm() override;

    void SetWork(TWork work) { work_ = std::move(work); }
    // Close with OK as soon as the work ends.
    bool AutoClose = false;
    bool Cancelled() const { return cancelled_.load(); }
    bool Working() const { return working_; }

    QLabel* LblItem() const { return lblItem_; }
    QProgressBar* Progress() const { return pbProgress_; }
    QPushButton* BtnCancel() const { return btnCancel_; }

    // Called on the worker after each step with the number of steps done (tests hold the
    // work at a chosen step).
    void SetStepHook(std::function<void(int)> hook) { stepHook_ = std::move(hook); }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    class TProgress;
    // What the worker reports, read by the window's timer.
    struct TShared {
        std::mutex mutex;
        int maximum = 0;
        int steps = 0;
        std::string status;
        bool ended = false;
        std::string error;
    };
    void Start();
    void Show();
    void Finished(const std::string& error);
    void CancelClicked();

    QLabel* lblItem_;
    QProgressBar* pbProgress_;
    QPushButton* btnCancel_;
    TWork work_;
    std::function<void(int)> stepHook_;
    std::unique_ptr<TProgress> progress_;
    TShared shared_;
    QTimer* timer_;
    std::thread worker_;
    std::atomic<bool> cancelled_{false};
    bool working_ = false;
    bool firstShow_ = true;
};

// Installs the CSV export's file question and progress dialog; the question starts in the
// folder last exported to, kept in `instance`'s settings.
void InstallCSVExportInteraction(IInstanceData* instance);

} // namespace ondavera
