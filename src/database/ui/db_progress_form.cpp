#include "database/ui/db_progress_form.h"

#include "core/platform/translate.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ondavera {

// The work's side: counts and texts go to the window by queued calls, so the worker never
// touches a widget.
class TProgressForm::TProgress final : public IExportProgress {
public:
    explicit TProgress(TProgressForm& form) : form_(&form), cancelled_(form.cancelled_), hook_(form.stepHook_) {}
    void SetMaximum(int maximum) override {
        Post([maximum](TProgressForm& form) { form.pbProgress_->setMaximum(std::max(maximum, 0)); });
    }
    void SetStatus(const std::string& text) override {
        Post([text](TProgressForm& form) { form.lblItem_->setText(Q(text)); });
    }
    void Step() override {
        const int done = ++steps_;
        Post([done](TProgressForm& form) { form.pbProgress_->setValue(done); });
        if (hook_) {
            hook_(done);
        }
    }
    bool Cancelled() override { return cancelled_.load(); }

private:
    template <class F> void Post(F f) {
        QPointer<TProgressForm> form = form_;
        QMetaObject::invokeMethod(form_, [form, f] {
            if (form) {
                f(*form);
            }
        }, Qt::QueuedConnection);
    }

    TProgressForm* form_;
    std::atomic<bool>& cancelled_;
    std::function<void(int)> hook_;
    int steps_ = 0;
};

TProgressForm::TProgressForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint), lblItem_(new QLabel), pbProgress_(new QProgressBar),
      btnCancel_(new QPushButton(Tr("Cancel"))) {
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
}

TProgressForm::~TProgressForm() {
    cancelled_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

void TProgressForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstShow_) {
        firstShow_ = false;
        QTimer::singleShot(0, this, [this] { RunGuarded("timWorkTimer", [this] { Start(); }); });
    }
}

void TProgressForm::Start() {
    if (!work_) {
        Finished({});
        return;
    }
    working_ = true;
    progress_ = std::make_unique<TProgress>(*this);
    QPointer<TProgressForm> self = this;
    worker_ = std::thread([this, self] {
        std::string error;
        try {
            work_(*progress_);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        QMetaObject::invokeMethod(this, [this, self, error] {
            if (self) {
                Finished(error);
            }
        }, Qt::QueuedConnection);
    });
}

void TProgressForm::Finished(const std::string& error) {
    if (worker_.joinable()) {
        worker_.join();
    }
    working_ = false;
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

void InstallCSVExportInteraction() {
    TCSVExportInteraction interaction;
    interaction.AskFilename = [](const std::string& filter, const std::string& defaultExt) -> std::optional<std::string> {
        QFileDialog dialog(nullptr, Tr("Export"));
        dialog.setObjectName("sdExport");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "Text|*.ext|..." pairs as the toolkit's filters.
        QStringList filters;
        const QStringList parts = Q(filter).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        }
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(Q(defaultExt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().front().toStdString();
    };
    interaction.RunWithProgress = [](const std::string& caption, const std::function<void(IExportProgress&)>& work) {
        TProgressForm form;
        form.setWindowTitle(Q(caption));
        form.AutoClose = true;
        form.SetWork(work);
        form.exec();
    };
    TCSVDBExporter::SetInteraction(std::move(interaction));
}

} // namespace ondavera
