#pragma once

#include "dialogs/framework/list_config_page.h"

#include <functional>
#include <string>

class QAction;

namespace ondavera {

class IFactory;

// The one-column views of the instance's databases, remotes and log interfaces: the item's
// caption under a header.
class TCaptionListTreeView : public TBaseListTreeView {
public:
    TCaptionListTreeView(QWidget* parent, IInstanceData* instance, const char* column);
    QString CellText(const Ref<IInterface>& item, int column) const override;
};

// Writes the list's items to sections prefix0, prefix1, … of the category, then erases the
// section one past the last, so that loading stops there and older sections beyond stay as
// they are.
void WriteListSections(const Ref<IBaseList>& list, IInstanceData* instance, const std::string& category,
                       const std::string& prefix,
                       const std::function<void(const Ref<IInterface>&, const std::string&)>& save);

// "Databases": the live database list; "Test" connects the selected one.
class TDatabasesConfigPageForm final : public TBaseListConfigPageForm {
public:
    TDatabasesConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void ApplySettings() override;
    void UpdateActions() override;
    QAction* AcTest() const { return acTest_; }
    // Connects the selected database on a worker, the page still answering, then
    // disconnects it whatever happened; raises the connection's error.
    void TestExecute();

private:
    QAction* acTest_;
};

// "Remote Control": the instance's remotes.
class TRemotesConfigPageForm final : public TBaseListConfigPageForm {
public:
    TRemotesConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void ApplySettings() override;
};

// "Logging": the log interfaces of the instance's logger.
class TLogInterfacesConfigPageForm final : public TBaseListConfigPageForm {
public:
    TLogInterfacesConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void ApplySettings() override;
};

} // namespace ondavera
