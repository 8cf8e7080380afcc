/*
 * Connects the browser host form to two places that show browser pages but know only an interface
 * or a plain widget. One installed factory wraps the form in a view that passes calls on and owns
 * the form; the other builds the form with a directory page already in it and returns it as a
 * QWidget.
 */
#include "gui/coremodule/browser_wiring.h"

#include "core/lists/factory.h"
#include "dialogs/browsers/browser_host.h"
#include "dialogs/browsers/folder_browsers.h"
#include "gui/mainwindow/browser_host.h"
#include "gui/tageditor/tag_files_form.h"

#include <QPointer>
#include <QStandardPaths>

namespace ondavera {

namespace {

// The on-air window's view of the browser host; freeing the view frees the host.
class TBrowserHostView final : public IBrowserHostView {
public:
    explicit TBrowserHostView(TBaseBrowserHostForm* host) : host_(host) {}
    // The QPointer is null if the form's Qt parent has already deleted it, and deleting null does
    // nothing, so the form is not freed twice.
    ~TBrowserHostView() override { delete host_.data(); }

    QWidget* GetWidget() override { return host_; }
    TBrowserOptions GetOptions() override { return host_->Options(); }
    void ClearPages() override { host_->Clear(); }
    int GetPageCount() override { return host_->GetBrowserCount(); }
    void AddPage(const std::string& iClassID) override {
        IInstanceData* instance = host_->Instance();
        for (const Ref<IFactoryClass>& c : instance->GetFactory()->GetClasses(FactoryCategory::IBrowser)) {
            if (c->GetClassID() == iClassID) {
                if (Ref<IBrowserClass> browserClass = Query<IBrowserClass>(c)) {
                    host_->AddBrowser(browserClass->CreateBrowser(instance));
                }
                // The ID decided the match, so the search ends here even if the class cannot
                // create browsers; an unknown ID adds no page.
                return;
            }
        }
    }
    bool HasRecycleBinPage() override {
        for (int i = 0; i < host_->GetBrowserCount(); ++i) {
            // The page is known by the interface it implements, whatever its class ID.
            if (dynamic_cast<IRecycleBinBrowser*>(host_->GetBrowser(i))) {
                return true;
            }
        }
        return false;
    }
    void AddRecycleBinPage() override { host_->EnsureRecycleBinBrowser(); }
    Ref<IXMLElement> SaveAsXML(const Ref<IXMLDocument>& iDocument) override { return host_->SaveToXML(*iDocument); }
    void LoadFromXML(const Ref<IXMLNode>& iNode) override { host_->LoadFromXML(iNode); }
    void SetInsertCallback(TInsertCallback iCallback) override {
        // The lambda may hold this because the view's destructor deletes the form that stores it.
        // An empty callback is accepted, and the choice is then ignored.
        host_->OnItemsChosen = [this, callback = std::move(iCallback)](TBaseBrowserHostForm&, const Ref<IPlaylist>& items,
                                                                        std::uint8_t mode) {
            if (callback) {
                callback(this, items, mode);
            }
        };
    }

private:
    QPointer<TBaseBrowserHostForm> host_;
};

} // namespace

void InstallCoreBrowserHosts() {
    SetBrowserHostFactory([](QWidget* owner, IInstanceData* instance) -> std::unique_ptr<IBrowserHostView> {
        return std::make_unique<TBrowserHostView>(CreateBrowserHost(owner, instance));
    });
    // The host reads its own style from the browser options, as the flag passed here says.
    SetTagBrowserHostMaker([](QWidget* parent, IInstanceData* instance, bool,
                              std::function<void(const Ref<IPlaylist>&)> insert) -> QWidget* {
        TBaseBrowserHostForm* host = CreateBrowserHost(parent, instance);
        // The insert function takes the items alone, so the mode is dropped here.
        host->OnItemsChosen = [insert = std::move(insert)](TBaseBrowserHostForm&, const Ref<IPlaylist>& items,
                                                           std::uint8_t) { insert(items); };
        const std::string desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
        host->AddBrowser(std::make_unique<TDirectoryTreeBrowserForm>(nullptr, desktop, std::string{}, instance));
        return host;
    });
}

} // namespace ondavera
