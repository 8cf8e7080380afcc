/*
 * Runs a long job on a worker thread while a modal dialog shows how far it has got. The first show
 * event queues Start(), which launches the worker; a 30 ms timer then calls Show(), which copies
 * the shared record into the widgets and calls Finished() once the record says the work has ended.
 * Cancelling only sets an atomic flag that the work has to poll. The last function plugs this
 * dialog and a file question into the CSV exporter.
 */
#include "database/ui/db_progress_form.h"

#include "core/platform/translate.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ondavera {

// The work's side: it only writes the shared record.
class TProgressForm::TProgress final : public IExportProgress {
public:
    // Holds references to the form's record and cancel flag, so the form must outlive the worker;
    // the form's destructor joins the thread for that reason.
    TProgress(TShared& shared, std::atomic<bool>& cancelled, std::function<void(int)> hook)
        : shared_(shared), cancelled_(cancelled), hook_(std::move(hook)) {}
    void SetMaximum(int maximum) override {
        std::lock_guard lock(shared_.mutex);
        // Negative maxima become 0, which together with the minimum of 0 makes Qt show a busy bar.
        shared_.maximum = std::max(maximum, 0);
    }
    void SetStatus(const std::string& text) override {
        std::lock_guard lock(shared_.mutex);
        shared_.status = text;
    }
    void Step() override {
        int done = 0;
        {
            std::lock_guard lock(shared_.mutex);
            done = ++shared_.steps;
        }
        // The hook runs after the lock is released, so a hook that blocks the worker does not also
        // block the window's timer in Show().
        if (hook_) {
            hook_(done);
        }
    }
    bool Cancelled() override { return cancelled_.load(); }

private:
    TShared& shared_;
    std::atomic<bool>& cancelled_;
    std::function<void(int)> hook_;
};

TProgressForm::TProgressForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint), lblItem_(new QLabel), pbProgress_(new QProgressBar),
      btnCancel_(new QPushButton(Tr("Cancel"))), timer_(new QTimer(this)) {
    setObjectName("ProgressForm");
    auto* layout = new QVBoxLayout(this);
    lblItem_->setObjectName("lblItem");
    lblItem_->setMinimumWidth(320);
    pbProgress_->setObjectName("pbProgress");
    pbProgress_->setValue(0);
    btnCancel_->setObjectName("btnCancel");
    layout->addWidget(lblItem_);
    layout->addWidget(pbProgress_);
    layout->addWidget(btnCancel_, 0, Qt::AlignHCenter);
    connect(btnCancel_, &QPushButton::clicked, this, Guarded("btnCancelClick", [this](bool) { CancelClicked(); }));
    timer_->setInterval(30);
    connect(timer_, &QTimer::timeout, this, [this] { RunGuarded("timWorkTimer", [this] { Show(); }); });
}

TProgressForm::~TProgressForm() {
    // Destroying a joinable std::thread terminates the program, so the worker is joined first. The
    // flag is set before that so the work can stop early; work that does not poll it keeps the
    // destructor waiting.
    cancelled_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

void TProgressForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstShow_) {
        firstShow_ = false;
        // A dialog can be shown more than once, but the work starts once. The zero timer puts
        // Start() off until the event loop runs again, so done() is not called from inside the
        // show event when there is no work.
        QTimer::singleShot(0, this, [this] { RunGuarded("timWorkTimer", [this] { Start(); }); });
    }
}

void TProgressForm::Start() {
    if (!work_) {
        Finished({});
        return;
    }
    working_ = true;
    // The progress object and the flag are ready before the thread starts, since the worker uses
    // progress_ at once.
    progress_ = std::make_unique<TProgress>(shared_, cancelled_, stepHook_);
    worker_ = std::thread([this] {
        std::string error;
        try {
            work_(*progress_);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        // The end mark and the error text are set under one lock, so a reader that sees ended also
        // sees the matching error.
        std::lock_guard lock(shared_.mutex);
        shared_.ended = true;
        shared_.error = error;
    });
    timer_->start();
}

void TProgressForm::Show() {
    int maximum = 0, steps = 0;
    std::string status, error;
    bool ended = false;
    {
        // The record is copied under the lock and the widgets are updated after it, so the worker
        // is not held up by painting.
        std::lock_guard lock(shared_.mutex);
        maximum = shared_.maximum;
        steps = shared_.steps;
        status = shared_.status;
        ended = shared_.ended;
        error = shared_.error;
    }
    pbProgress_->setMaximum(maximum);
    pbProgress_->setValue(steps);
    lblItem_->setText(Q(status));
    if (ended) {
        timer_->stop();
        Finished(error);
    }
}

void TProgressForm::Finished(const std::string& error) {
    // The worker has already marked its end, so this join waits only for the thread to leave its
    // last lines.
    if (worker_.joinable()) {
        worker_.join();
    }
    working_ = false;
    // An error takes precedence over cancelling and AutoClose: the dialog stays open and its
    // button becomes Close. Work that ends well without AutoClose also stays open.
    if (!error.empty()) {
        ReportGuiFailure("timWorkTimer", error);
    } else if (cancelled_) {
        done(QDialog::Rejected);
        return;
    } else if (AutoClose) {
        done(QDialog::Accepted);
        return;
    }
    btnCancel_->setText(Tr("Close"));
}

void TProgressForm::CancelClicked() {
    if (working_) {
        cancelled_ = true;
    } else {
        done(QDialog::Accepted);
    }
}

void TProgressForm::reject() {
    // Escape and the close box act as the button; the work never loses its window.
    CancelClicked();
}

void InstallCSVExportInteraction(IInstanceData* instance) {
    TCSVExportInteraction interaction;
    // The lambda keeps the raw instance pointer, so the instance must outlive the installed
    // interaction.
    interaction.AskFilename = [instance](const std::string& filter,
                                         const std::string& defaultExt) -> std::optional<std::string> {
        QFileDialog dialog(nullptr, Tr("Export"), Q(DialogStart(instance, "Export")));
        dialog.setObjectName("sdExport");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "Text|*.ext|..." pairs as the toolkit's filters.
        QStringList filters;
        const QStringList parts = Q(filter).split('|');
        // Takes the parts two at a time: "Text|*.csv;*.txt" gives "Text (*.csv *.txt)". A last
        // part without a partner is dropped.
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        }
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(Q(defaultExt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        RememberFolder(instance, "Export", dialog.selectedFiles().front().toStdString());
        return dialog.selectedFiles().front().toStdString();
    };
    interaction.RunWithProgress = [](const std::string& caption, const std::function<void(IExportProgress&)>& work) {
        TProgressForm form;
        form.setWindowTitle(Q(caption));
        form.AutoClose = true;
        form.SetWork(work);
        // Escape and the close box only request a cancel while work runs, so exec() returns after
        // the worker has been joined. Whatever the work captured from the caller's stack therefore
        // stays valid.
        form.exec();
    };
    TCSVDBExporter::SetInteraction(std::move(interaction));
}

} // namespace ondavera
