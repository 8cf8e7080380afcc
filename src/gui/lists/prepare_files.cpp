/*
 * Expands dropped names into playlist items on a worker thread while a modal dialog shows the name
 * in hand. The dialog starts the worker when first shown; the worker takes names from the front of
 * a queue, gathers the items and adds them to its playlist at the end, then posts the finish to
 * the window thread. There the dialog joins the worker before it takes the playlist and the error,
 * which is why the playlist needs no lock. Cancelling only raises the stop flag; the dialog's
 * destructor does the waiting.
 */
#include "gui/lists/prepare_files.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/object/ui_executor.h"
#include "core/platform/translate.h"
#include "gui/framework/application.h"
#include "playlist/playlists/playlist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace ondavera {

namespace {

// Name order as a folder listing shows it: letter case only decides between names that
// differ in nothing else.
bool NameBefore(const std::string& a, const std::string& b) {
    const auto fold = [](unsigned char c) { return std::tolower(c); };
    // Compared both ways with case folded; when neither side is less, the names differ at most in
    // case and plain byte order decides. So "a", "B", "b" sort in that order, and two distinct
    // names never tie.
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](unsigned char x, unsigned char y) { return fold(x) < fold(y); });
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](unsigned char x, unsigned char y) { return fold(x) < fold(y); });
    return less || (!greater && a < b);
}

} // namespace

TAddFilesThread::TAddFilesThread(std::vector<std::string> iFiles, const Ref<IFactory>& iFactory)
    : files_(iFiles.begin(), iFiles.end()), factory_(iFactory), playlist_(iFactory->CreateTemporaryPlaylist()) {}

TAddFilesThread::~TAddFilesThread() {
    Stop();
    Wait();
}

void TAddFilesThread::Start(TProgress iProgress, TDone iDone) {
    progress_ = std::move(iProgress);
    done_ = std::move(iDone);
    thread_ = std::thread([this] { Execute(); });
}

void TAddFilesThread::Wait() {
    // Not joinable before Start or after an earlier join, so Wait may be called again, as the
    // destructors do after Finished.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string TAddFilesThread::Error() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return error_;
}

void TAddFilesThread::Execute() {
    std::set<std::pair<dev_t, ino_t>> expanded;
    std::vector<Ref<IInterface>> added;
    try {
        while (!files_.empty() && !stop_) {
            const std::string name = files_.front();
            files_.pop_front();
            std::error_code ec;
            if (std::filesystem::is_directory(name, ec)) {
                struct stat info {};
                // Keyed by device and inode because stat follows links: with music/up linking to
                // music, the second insert reports a known pair and the folder is skipped. A
                // folder that stat can't read is skipped as well.
                if (::stat(name.c_str(), &info) != 0 || !expanded.insert({info.st_dev, info.st_ino}).second) {
                    continue;
                }
                std::vector<std::string> entries;
                // With the error code overloads a folder that can't be read ends the listing
                // instead of throwing, and the run goes on with the entries found so far.
                for (auto it = std::filesystem::directory_iterator(name, ec);
                     !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                    entries.push_back(it->path().filename().string());
                }
                std::sort(entries.begin(), entries.end(), NameBefore);
                const std::string prefix = name.back() == '/' ? name : name + "/";
                // Pushed in reverse so the front of the queue ends up in name order: with x
                // waiting and entries a and b, b goes in first, then a, giving a, b, x.
                for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                    files_.push_front(prefix + *it);
                }
                continue;
            }
            if (progress_) {
                progress_(name);
            }
            // Each file goes through a playlist of its own and all join the result in one
            // update: appending to the growing result would retime it on every file.
            Ref<IPlaylist> single = factory_->CreateTemporaryPlaylist();
            single->InsertFile(0, name);
            for (Ref<IInterface>& item : TBaseList::ItemsOf(Ref<IBaseList>(single))) {
                added.push_back(std::move(item));
            }
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(errorLock_);
        error_ = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lock(errorLock_);
        error_ = "Unknown error";
    }
    try {
        // Reached after a stop or a failure too, so the items made before it are kept. A failure
        // here is recorded only when the loop left none, so the first cause is the one reported.
        AddInOneUpdate(*playlist_, added);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(errorLock_);
        if (error_.empty()) {
            error_ = e.what();
        }
    }
    added.clear();
    stop_ = true;
    if (done_) {
        done_();
    }
}

TPrepareFilesForm::TPrepareFilesForm(QWidget* parent, std::vector<std::string> iFiles, const Ref<IFactory>& iFactory)
    : QDialog(parent, Qt::Tool), thread_(std::move(iFiles), iFactory), result_(iFactory->CreateTemporaryPlaylist()) {
    setWindowTitle(QString::fromStdString(Translate("Preparing Files...")));
    pnlFilename_ = new QLabel(this);
    pnlFilename_->setObjectName("pnlFilename");
    pnlFilename_->setMinimumWidth(360);
    pnlFilename_->setFrameShape(QFrame::StyledPanel);
    btnCancel_ = new QPushButton(QString::fromStdString(Translate("Cancel")), this);
    btnCancel_->setObjectName("btnCancel");
    connect(btnCancel_, &QPushButton::clicked, this, Guarded("btnCancel", [this](bool) { reject(); }));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlFilename_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel_);
    layout->addLayout(buttons);
}

TPrepareFilesForm::~TPrepareFilesForm() {
    // The worker's calls to this window are posted, never waited for, so waiting here cannot
    // lock up; the ones still pending find the link cleared.
    *link_ = nullptr;
    thread_.Stop();
    thread_.Wait();
}

void TPrepareFilesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but assigning a new thread over one not yet joined
    // would terminate the program.
    if (started_) {
        return;
    }
    started_ = true;
    // The worker hands its news to the window thread through the window executor and never
    // waits for it; a call that arrives after the window went finds the link cleared.
    IUiExecutor* executor = GetUiExecutor();
    if (!executor) {
        throw EOndavera("No window executor installed");
    }
    // The callbacks hold this shared slot and never the window itself, so a call that runs late
    // still has a valid pointer to test.
    std::shared_ptr<TPrepareFilesForm*> link = link_;
    thread_.Start(
        [executor, link](const std::string& file) {
            executor->Post([link, file] {
                if (*link) {
                    (*link)->pnlFilename_->setText(QString::fromStdString(file));
                }
            });
        },
        [executor, link] {
            executor->Post([link] {
                if (*link) {
                    RunGuarded("TPrepareFilesForm.Finished", [&] { (*link)->Finished(); });
                }
            });
        });
}

void TPrepareFilesForm::Finished() {
    // The worker's finish may already be posted when the user cancels; without this check it would
    // turn the rejection into an acceptance.
    if (cancelled_) {
        return;
    }
    thread_.Wait();
    // The worker's playlist is the result itself: copying 10,000 items here would stall
    // the window thread once more.
    result_ = thread_.Playlist();
    error_ = thread_.Error();
    accept();
    if (!error_.empty()) {
        ReportGuiFailure("Preparing Files...", error_);
    }
}

void TPrepareFilesForm::reject() {
    cancelled_ = true;
    // Doesn't wait, so the dialog closes at once; the worker ends after the file in hand and is
    // joined in the destructor.
    thread_.Stop();
    QDialog::reject();
}

Ref<IPlaylist> DroppedFilesToPlaylist(IInstanceData* iInstance, const std::vector<std::string>& iFiles) {
    Ref<IFactory> factory = iInstance->GetFactory();
    Ref<IPlaylist> result = factory->CreatePlaylist();
    TPrepareFilesForm form(nullptr, iFiles, factory);
    // Also accepted after a failed run, so the result then holds the items made before the
    // failure.
    if (form.exec() == QDialog::Accepted) {
        result->Assign(Ref<IBaseList>(form.Result()));
    }
    return result;
}

} // namespace ondavera
