#pragma once

#include "core/object/shared_types.h"
#include "gui/framework/config_page.h"

#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class QGroupBox;

namespace ondavera {

class IActionList;
class TEditActionListForm;

// "Actions": the action menu, the startup and the shutdown lists, each in its own file.
class TStandardActionsConfigPageForm final : public TBaseConfigPageForm {
public:
    TStandardActionsConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void ApplySettings() override;
    QComboBox* ActionListChoice() const { return cbActionList_; }
    TEditActionListForm* Editor() const { return editor_; }
    Ref<IActionList> List(TStandardActionList kind) const { return lists_[kind]; }

private:
    QComboBox* cbActionList_;
    TEditActionListForm* editor_;
    std::array<Ref<IActionList>, 3> lists_;
};

// One serial port's line settings as stored in category "serial".
struct TSerialPortRecord {
    std::string Name;
    int BaudRate = 9600;
    int ByteSize = 8;
    char Parity = 'N';
    double StopBits = 1;
    int RxBuffer = 1024;
    int TxBuffer = 1024;
};

// "Serial Ports": a tab per port of the instance's serial port manager; every control
// writes into the record of the tab shown.
class TSerialPortsConfigPageForm final : public TBaseConfigPageForm {
public:
    TSerialPortsConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void SaveSettings() override;
    const std::vector<TSerialPortRecord>& Records() const { return records_; }
    QTabBar* Tabs() const { return tcComPorts_; }
    QComboBox* BaudRate() const { return cbBaudRate_; }
    QComboBox* ByteSize() const { return cbByteSize_; }
    QComboBox* Parity() const { return cbParity_; }
    QComboBox* StopBits() const { return cbStopBits_; }
    QLineEdit* RxBuffer() const { return edRxBuffer_; }
    QLineEdit* TxBuffer() const { return edTxBuffer_; }

private:
    void ShowTab();
    TSerialPortRecord* Current();

    std::vector<TSerialPortRecord> records_;
    QTabBar* tcComPorts_;
    QGroupBox* gbSettings_;
    QComboBox* cbBaudRate_;
    QComboBox* cbByteSize_;
    QComboBox* cbParity_;
    QComboBox* cbStopBits_;
    QLineEdit* edRxBuffer_;
    QLineEdit* edTxBuffer_;
    bool showing_ = false;
};

// "Passwords": the configuration and shutdown passwords. A stored password is a hash: the
// edit shows a stand-in and the key is written only when the user typed or cleared it.
class TPasswordsConfigPageForm final : public TBaseConfigPageForm {
public:
    TPasswordsConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void ApplySettings() override;
    QLineEdit* ConfigPassword() const { return edConfigPassword_; }
    QLineEdit* ShutdownPassword() const { return edShutdownPassword_; }

private:
    QLineEdit* edConfigPassword_;
    QLineEdit* edShutdownPassword_;
    bool configEdited_ = false;
    bool shutdownEdited_ = false;
};

// "Progress Bar": the six options of the global progress bar.
class TGlobalProgressBarConfigPageForm final : public TBaseConfigPageForm {
public:
    TGlobalProgressBarConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void SaveSettings() override;
    QListWidget* Options() const { return clbGlobalProgressBarOptions_; }

private:
    QListWidget* clbGlobalProgressBarOptions_;
};

// "System Log": the file the system log is copied to and the categories it takes.
class TSystemLogConfigPageForm : public TBaseConfigPageForm {
public:
    TSystemLogConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    void SaveSettings() override;
    QLineEdit* Filename() const { return edFilename_; }
    QListWidget* Categories() const { return clbLogFileCategories_; }
    void SelectFile();

protected:
    // The file the user picks, or nothing.
    virtual std::string ChooseFile(const std::string& current);

private:
    QLineEdit* edFilename_;
    QListWidget* clbLogFileCategories_;
};

// "Data Folders": where the program keeps its files, for reference; writes nothing.
class TDataFoldersConfigPageForm final : public TBaseConfigPageForm {
public:
    TDataFoldersConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath();
    QLineEdit* RootFolder() const { return edRootFolder_; }
    QLineEdit* ConfigFolder() const { return edConfigFolder_; }

private:
    QLineEdit* edRootFolder_;
    QLineEdit* edConfigFolder_;
};

// Registers the pages of this folder under the IConfigPageAdapter category.
void RegisterModuleConfigPages(IFactory& factory);

} // namespace ondavera
