/*
 * Declares the dialogs for console remotes and for the actions that drive them. Two class chains
 * carry the work: the remote dialogs share a base that holds the GPI table and the player records,
 * and the serial and network variants add their connection fields to its page. The action dialogs
 * start from a choice of remote, and each further level adds a field: source, level, then fade
 * time, with the GPI number branching off directly from the remote choice. Apply is overridden
 * along both chains.
 */
#pragma once

#include "dialogs/framework/action_dialogs.h"
#include "dialogs/framework/config_form.h"
#include "remote/sas_remote.h"

#include <QStringList>
#include <QStyledItemDelegate>

#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;
class QTabBar;
class QTableWidget;

namespace ondavera {

// The editor of a GPI command cell: free text or a command from the list. Enter stores the
// text, Escape leaves the cell as it was.
class TComboBoxEditLink final : public QStyledItemDelegate {
public:
    TComboBoxEditLink(QStringList choices, QObject* parent);
    // A Qt view calls this first, then setEditorData to fill the widget, and setModelData when the
    // edit is committed. The editor must be a child of the given parent, which is the view's
    // viewport.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    // Qt views install the delegate as an event filter on the editor it creates, so keys arrive
    // here before the editor sees them. Returning true stops the key from going further.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList choices_;
};

// What a console remote's dialogs share: the GPI commands, the source and GPI of every
// player, and the other console sources. The transport dialogs fill "Communication".
class TBaseSASRemoteConfigForm : public TBaseConfigForm {
public:
    TBaseSASRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    void Apply() override;

protected:
    QWidget* Communication() const { return tsCommunication_; }

private:
    struct TPlayerRecord {
        std::string sourceName;
        int gpi = 0;
        TSASPlayerOptions options;
    };

    void PlaylistChanged();
    void PlayerChanged();
    // The result points into players_, so it must not be kept across anything that resizes either
    // level of those vectors.
    TPlayerRecord* Selected();

    QWidget* tsCommunication_;
    QTableWidget* tvGPI_;
    QTabBar* tcPlaylist_;
    QTabBar* tcPlayer_;
    QWidget* playerArea_;
    QLineEdit* edPlayerSourceName_;
    QSpinBox* udPlayerGPI_;
    QListWidget* clbPlayerOptions_;
    QPlainTextEdit* memOtherSources_;
    std::vector<std::vector<TPlayerRecord>> players_;
    bool loading_ = false;
};

class TSerialSASRemoteConfigForm final : public TBaseSASRemoteConfigForm {
public:
    TSerialSASRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    // Static, so it can be asked before a dialog exists. The classes below that declare their own
    // hide an inherited one; they do not override it.
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QComboBox* cbPort_;
};

class TIPSASRemoteConfigForm final : public TBaseSASRemoteConfigForm {
public:
    TIPSASRemoteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edHost_;
    QLineEdit* edPort_;
};

// Which console remote an action drives, numbered among the console remotes only.
class TBaseSASActionConfigForm : public TBaseActionConfigForm {
public:
    TBaseSASActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    // An override replaces this version, so a derived Apply has to call its base's for the
    // inherited fields to be handled too.
    void Apply() override;

protected:
    QWidget* Parameters() const { return tsParameters_; }
    // The remote of the selected entry; none for "Default remote".
    Ref<ISASRemote> SelectedRemote() const { return selected_; }
    // Hook for fields that depend on the remote. SelectedRemote() may be null here, so an override
    // must cope with that. During this class's constructor a call reaches this version, not the
    // derived one.
    virtual void RemoteChanged();

private:
    QWidget* tsParameters_;
    QComboBox* cbSASRemote_;
    std::vector<Ref<ISASRemote>> remotes_;
    Ref<ISASRemote> selected_;
};

class TBaseSASSourceActionConfigForm : public TBaseSASActionConfigForm {
public:
    TBaseSASSourceActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

protected:
    void RemoteChanged() override;

private:
    void FillSources();
    void SourceNameChanged();

    // Starts as null, so code that runs before the box is created can test for it.
    QComboBox* cbSourceName_ = nullptr;
};

class TBaseSASSourceLevelActionConfigForm : public TBaseSASSourceActionConfigForm {
public:
    TBaseSASSourceLevelActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QSpinBox* udLevel_;
};

class TSASSetFaderLevelActionConfigForm final : public TBaseSASSourceLevelActionConfigForm {
public:
    TSASSetFaderLevelActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QSpinBox* udFadeTime_;
};

// Builds on the remote choice directly, so it has no source box.
class TBaseSASSetGPIActionConfigForm final : public TBaseSASActionConfigForm {
public:
    TBaseSASSetGPIActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QSpinBox* udNumber_;
};

// The six dialogs of the console module, in its order.
void RegisterSASForms(IFactory& factory);

} // namespace ondavera
