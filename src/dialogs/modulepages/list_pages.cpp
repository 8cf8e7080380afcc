/*
 * Builds the settings pages for databases, remotes and log interfaces, which share one pattern. A
 * constructor hands the instance's own list to a one-column view and passes Setup that view with
 * the factory classes of the matching category. On apply, the base class runs first, then the
 * list's items are written as numbered configuration sections through WriteListSections. The
 * databases page also has a Test action that tries the focused database on a worker thread while a
 * local event loop keeps the dialog painting.
 */
#include "dialogs/modulepages/list_pages.h"

#include "core/instance/database.h"
#include "core/instance/database_list.h"
#include "core/instance/instance_data.h"
#include "core/log/log_interface.h"
#include "core/log/logger.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/framework/icon_store.h"

#include <QAction>
#include <QEventLoop>
#include <QHeaderView>
#include <QMessageBox>
#include <QThread>
#include <QToolBar>

#include <exception>
#include <future>
#include <memory>
#include <mutex>

namespace ondavera {

namespace {

// Gives the classes of one category for Setup; an instance without a factory yields an empty list.
TFactoryClassList ClassesOf(IInstanceData* instance, const TGUID& category) {
    if (Ref<IFactory> factory = instance->GetFactory()) {
        return factory->GetClasses(category);
    }
    return {};
}

template <class I> QString CaptionOf(const Ref<IInterface>& item) {
    if (Ref<I> object = Query<I>(item)) {
        return Q(object->GetCaption());
    }
    return {};
}

template <class I>
void WriteItems(const Ref<IBaseList>& list, IInstanceData* instance, const std::string& category,
                const std::string& prefix) {
    WriteListSections(list, instance, category, prefix, [](const Ref<IInterface>& item, const std::string& section) {
        if (Ref<I> object = Query<I>(item)) {
            object->SaveConfig(section);
        }
    });
}

} // namespace

TCaptionListTreeView::TCaptionListTreeView(QWidget* parent, IInstanceData* instance, const char* column)
    : TBaseListTreeView(parent, instance) {
    setObjectName("View");
    Columns() = QStringList{Tr(column)};
    header()->setVisible(true);
    header()->setStretchLastSection(true);
}

// The first non-empty caption wins, tried as database, remote and log interface in that order. An
// item with none of them shows an empty cell. The column number is ignored because the view has
// just one.
QString TCaptionListTreeView::CellText(const Ref<IInterface>& item, int) const {
    if (QString text = CaptionOf<IDatabase>(item); !text.isEmpty()) {
        return text;
    }
    if (QString text = CaptionOf<IRemote>(item); !text.isEmpty()) {
        return text;
    }
    return CaptionOf<ILogInterface>(item);
}

void WriteListSections(const Ref<IBaseList>& list, IInstanceData* instance, const std::string& category,
                       const std::string& prefix,
                       const std::function<void(const Ref<IInterface>&, const std::string&)>& save) {
    if (!list) {
        return;
    }
    // Declared outside the try block because the erase at the end needs the number of sections
    // written.
    int count = 0;
    // The count and the items are read inside one BeginRead/EndRead pair. The catch block ends the
    // read before it passes the error on, so a failing save cannot leave the list in its reading
    // state.
    list->BeginRead();
    try {
        count = list->GetCount();
        for (int i = 0; i < count; ++i) {
            save(list->GetListItem(i), prefix + std::to_string(i));
        }
    } catch (...) {
        list->EndRead();
        throw;
    }
    list->EndRead();
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        // With three databases the loop writes Database0 to Database2 and this erases Database3.
        // It is not reached when save throws.
        config->EraseSection(category, prefix + std::to_string(count));
    }
}

// ---- databases

TDatabasesConfigPageForm::TDatabasesConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseListConfigPageForm(owner, instance) {
    setObjectName("DatabasesConfigPageForm");
    Toolbar()->addSeparator();
    const std::unique_ptr<TPNGImageList> images =
        CreatePNGImageList(16, nullptr, {"nuvola__16x16__actions__misc"});
    acTest_ = new QAction(QIcon(QPixmap::fromImage(images->images.front())), Tr("Test"), this);
    acTest_->setObjectName("acTest");
    Toolbar()->addAction(acTest_);
    Toolbar()->widgetForAction(acTest_)->setObjectName("tbTest");
    connect(acTest_, &QAction::triggered, this, Guarded("acTest", [this](bool) { TestExecute(); }));
    auto* view = new TCaptionListTreeView(this, instance, "Description");
    view->SetList(Ref<IBaseList>(instance->GetDatabases()));
    Setup(view, ClassesOf(instance, FactoryCategory::IDatabase));
}

std::string TDatabasesConfigPageForm::GetPagePath() {
    return Translate("Databases");
}

void TDatabasesConfigPageForm::ApplySettings() {
    TBaseListConfigPageForm::ApplySettings();
    WriteItems<IDatabase>(View()->List(), Instance(), "database", "Database");
}

void TDatabasesConfigPageForm::UpdateActions() {
    TBaseListConfigPageForm::UpdateActions();
    // View() is tested first, so an update is harmless while the page has no view. acTest_ is used
    // unchecked and must exist by then.
    acTest_->setEnabled(View() && View()->List() && View()->GetFocusedItem());
}

void TDatabasesConfigPageForm::TestExecute() {
    Ref<IDatabase> db = View() ? Query<IDatabase>(View()->GetFocusedItem()) : Ref<IDatabase>();
    if (!db) {
        return;
    }
    // A server that does not answer must not freeze the dialog: the connection runs on a
    // worker while this loop keeps painting.
    // The failure is handed over under a mutex of its own: Qt's thread wait is not a
    // synchronisation the sanitizers can see.
    QEventLoop loop;
    std::mutex failureMutex;
    std::exception_ptr failure;
    // The worker holds its own reference to the database. The mutex and the failure are captured
    // by reference, which holds because this function waits for the worker before they go out of
    // scope.
    QThread* worker = QThread::create([db, &failure, &failureMutex] {
        std::exception_ptr first;
        try {
            db->Connect();
        } catch (...) {
            first = std::current_exception();
        }
        // Disconnect runs even after a failed Connect. When both throw, the error from Connect is
        // the one kept.
        try {
            db->Disconnect();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
        std::lock_guard lock(failureMutex);
        failure = first;
    });
    // The loop object lives in this thread, so quit arrives as a queued event: a worker that
    // finishes before exec is entered still ends the loop.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    setEnabled(false);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The finished signal comes while the thread is still winding up, and deleting a running
    // QThread is fatal, so the wait has to precede the delete.
    worker->wait();
    delete worker;
    // Must come before the rethrow below, or a failed test would leave the page disabled.
    setEnabled(true);
    std::exception_ptr thrown;
    {
        std::lock_guard lock(failureMutex);
        thrown = failure;
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    QMessageBox::information(this, Tr("Test"), Tr("Database connection OK!"));
}

// ---- remotes

TRemotesConfigPageForm::TRemotesConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseListConfigPageForm(owner, instance) {
    setObjectName("RemotesConfigPageForm");
    auto* view = new TCaptionListTreeView(this, instance, "Type");
    view->SetList(Ref<IBaseList>(instance->GetRemoteController()));
    Setup(view, ClassesOf(instance, FactoryCategory::IRemote));
}

std::string TRemotesConfigPageForm::GetPagePath() {
    return Translate("Remote Control");
}

void TRemotesConfigPageForm::ApplySettings() {
    TBaseListConfigPageForm::ApplySettings();
    WriteItems<IRemote>(View()->List(), Instance(), "remote", "Remote");
}

// ---- log interfaces

TLogInterfacesConfigPageForm::TLogInterfacesConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseListConfigPageForm(owner, instance) {
    setObjectName("LogInterfacesConfigPageForm");
    auto* view = new TCaptionListTreeView(this, instance, "Description");
    Ref<ILogger> logger = instance->GetLogger();
    // Without a logger the view gets a null list, for which WriteListSections returns without
    // writing or erasing.
    view->SetList(logger ? Ref<IBaseList>(logger->GetLogInterfaces()) : Ref<IBaseList>());
    Setup(view, ClassesOf(instance, FactoryCategory::ILogInterface));
}

std::string TLogInterfacesConfigPageForm::GetPagePath() {
    return Translate("Logging");
}

void TLogInterfacesConfigPageForm::ApplySettings() {
    TBaseListConfigPageForm::ApplySettings();
    WriteItems<ILogInterface>(View()->List(), Instance(), "logging", "LogInterface");
}

} // namespace ondavera
