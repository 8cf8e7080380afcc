/*
 * Creates the main window's browser host, either through a registered factory or as a plain tab
 * widget. In the plain host the tabs themselves are the page list: each page's object name holds
 * its class identifier, and saving, loading and the recycle bin test all rely on it.
 */
#include "gui/mainwindow/browser_host.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"

#include <QLabel>
#include <QTabWidget>

#include <utility>

namespace ondavera {

namespace {

constexpr const char* RecycleBinClass = "RecycleBin";

// The plain host: one tab per page, named after its class; it keeps and stores its pages so
// desktops round-trip, and shows no browsing of its own.
class TPlainBrowserHost final : public QTabWidget, public IBrowserHostView {
public:
    // Without an instance or a configuration the options keep their defaults.
    TPlainBrowserHost(QWidget* owner, IInstanceData* instance) : QTabWidget(owner) {
        setObjectName("BrowserHost");
        if (instance) {
            if (Ref<IConfiguration> config = instance->GetConfig()) {
                options_ = ReadBrowserOptions(*config, ccGUI, "Browser", DefaultBrowserOptions);
            }
        }
    }

    QWidget* GetWidget() override { return this; }
    TBrowserOptions GetOptions() override { return options_; }
    void ClearPages() override {
        while (count() > 0) {
            QWidget* page = widget(0);
            // removeTab only takes the page out and does not delete it, hence the delete. The
            // remaining tabs move down, so index 0 is the next page each time.
            removeTab(0);
            delete page;
        }
    }
    int GetPageCount() override { return count(); }
    void AddPage(const std::string& iClassID) override {
        const QString caption = QString::fromStdString(iClassID == RecycleBinClass ? Translate("Recycle Bin") : iClassID);
        auto* page = new QLabel(caption);
        // The identifier is kept apart from the caption, which may be translated. SaveAsXML writes
        // this name, so a class unknown here is saved again unchanged.
        page->setObjectName(QString::fromStdString(iClassID));
        page->setAlignment(Qt::AlignCenter);
        addTab(page, caption);
    }
    bool HasRecycleBinPage() override {
        for (int i = 0; i < count(); ++i) {
            if (widget(i)->objectName() == RecycleBinClass) {
                return true;
            }
        }
        return false;
    }
    void AddRecycleBinPage() override { AddPage(RecycleBinClass); }
    // Writes the pages in tab order. The element is created from the document but not attached to
    // it; that is left to the caller.
    Ref<IXMLElement> SaveAsXML(const Ref<IXMLDocument>& iDocument) override {
        Ref<IXMLElement> browsers = iDocument->CreateElement("Browsers");
        for (int i = 0; i < count(); ++i) {
            Ref<IXMLElement> page = iDocument->CreateElement("Browser");
            page->SetAttribute("Type", widget(i)->objectName().toStdString());
            browsers->AppendChild(page);
        }
        return browsers;
    }
    void LoadFromXML(const Ref<IXMLNode>& iNode) override {
        // Cleared first, so loading replaces the pages rather than adding to them; an element
        // without children leaves none.
        ClearPages();
        for (Ref<IXMLNode> child = iNode->GetFirstChild(); child; child = child->GetNextSibling()) {
            // Other node types and tags are skipped.
            if (Ref<IXMLElement> page = Query<IXMLElement>(child); page && page->GetTagName() == "Browser") {
                AddPage(page->GetAttribute("Type"));
            }
        }
    }
    void SetInsertCallback(TInsertCallback iCallback) override { insert_ = std::move(iCallback); }

private:
    TBrowserOptions options_ = DefaultBrowserOptions;
    TInsertCallback insert_;
};

TBrowserHostFactory& Factory() {
    // Built on first use, so a factory can be registered even during static initialisation.
    static TBrowserHostFactory factory;
    return factory;
}

} // namespace

void SetBrowserHostFactory(TBrowserHostFactory iFactory) {
    // Affects only hosts created afterwards; existing ones stay as they are.
    Factory() = std::move(iFactory);
}

std::unique_ptr<IBrowserHostView> CreateBrowserHostView(QWidget* iOwner, IInstanceData* iInstance) {
    // An unset or null factory tests false here, which selects the plain host.
    if (Factory()) {
        return Factory()(iOwner, iInstance);
    }
    // The plain host is also a Qt child of iOwner. The caller must delete or release the pointer
    // before iOwner deletes its children, or the widget would be freed twice.
    return std::make_unique<TPlainBrowserHost>(iOwner, iInstance);
}

} // namespace ondavera
