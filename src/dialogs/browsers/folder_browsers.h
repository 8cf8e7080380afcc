#pragma once

#include "dialogs/browsers/browser_form.h"
#include "dialogs/browsers/browser_worker.h"

#include <QFileSystemModel>
#include <QPointer>

#include <map>
#include <memory>

class QStandardItemModel;
class QTreeView;

namespace ondavera {

// The files (and with `tree` the folders) under a folder, playable files only, with a
// Duration column filled lazily from the worker.
class TFolderModel final : public QFileSystemModel {
public:
    TFolderModel(QObject* parent, IInstanceData* instance, bool tree, bool durations);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct TDuration {
        std::int64_t seconds = 0;
        // When the failed read saw the file; a newer file is read again.
        qint64 failedAt = -1;
        bool pending = false;
    };
    void DurationRead(const std::string& path, std::int64_t seconds);

    Ref<IFactory> factory_;
    bool tree_;
    bool durations_;
    mutable std::map<std::string, TDuration> cache_;
    std::unique_ptr<TBrowserWorker> reader_;
};

// The base of the folder pages: a folder fixed for the page's life.
class TBaseDirectoryBrowserForm : public TBaseVTBrowserForm {
public:
    TBaseDirectoryBrowserForm(QWidget* owner, std::string directory, std::string caption, IInstanceData* instance,
                              bool tree);
    ~TBaseDirectoryBrowserForm() override;

    template <class T> static Ref<IFactoryClass> GetFactoryClass();

    const std::string& Folder() const { return folder_; }
    QTreeView* View() const { return view_; }
    TFolderModel* FolderModel() const { return model_; }

    std::string GetCaption() const override;
    int GetImageIndex() const override { return 1; }
    // The selected files prepared into items behind "Preparing Files..."; empty when cancelled.
    Ref<IPlaylist> GetSelectedItems() override;
    void Refresh() override;
    Ref<IXMLElement> SaveToXML(IXMLDocument& iDocument) override;

protected:
    // Asks for a folder; empty when the user cancels.
    static std::string AskFolder(IInstanceData* instance);

private:
    void BuildModel();
    void ShowContextMenu(const QPoint& pos);

    std::string folder_;
    bool tree_ = false;
    TFolderModel* model_ = nullptr;
    QStandardItemModel* missingModel_ = nullptr;
    QTreeView* view_;
};

// The factory class of the folder pages: can also create a page on a given folder.
template <class T>
class TDirectoryBrowserAdapter final : public TBaseBrowserAdapter<T>, public virtual IDirectoryBrowserClass {
public:
    TBrowserPage CreateBrowserWithDirectory(IInstanceData* iInstance, const std::string& iDirectory) override {
        return std::make_unique<T>(nullptr, iDirectory, std::string{}, iInstance);
    }
};

template <class T> Ref<IFactoryClass> TBaseDirectoryBrowserForm::GetFactoryClass() {
    return Ref<IFactoryClass>(MakeRef<TDirectoryBrowserAdapter<T>>());
}

// The playable files of one folder, with their durations.
class TDirectoryBrowserForm final : public TBaseDirectoryBrowserForm {
public:
    ONDAVERA_FORM_CLASS("DirectoryBrowser", "Folder")
    TDirectoryBrowserForm(QWidget* owner, std::string directory, std::string caption, IInstanceData* instance);
    TDirectoryBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDirectoryBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    static TBrowserPage CreateInteractive(QWidget* owner, IInstanceData* instance);
};

// A folder with its subfolders and playable files.
class TDirectoryTreeBrowserForm final : public TBaseDirectoryBrowserForm {
public:
    ONDAVERA_FORM_CLASS("DirectoryTreeBrowser", "Folder Tree")
    TDirectoryTreeBrowserForm(QWidget* owner, std::string directory, std::string caption, IInstanceData* instance);
    TDirectoryTreeBrowserForm(QWidget* owner, std::string caption, IInstanceData* instance);
    TDirectoryTreeBrowserForm(QWidget* owner, const Ref<IXMLNode>& node, IInstanceData* instance);
    static TBrowserPage CreateInteractive(QWidget* owner, IInstanceData* instance);
    std::string GetHint() const override;
};

} // namespace ondavera
