/*
 * Declares the settings dialogs for the database connectors as one small class tree. The base
 * dialog owns the tabs and the custom caption; derived dialogs get pages of their own from AddPage
 * and keep pointers to the edits they add. Apply is virtual and overridden at every level that
 * brings fields, so a call through the base reaches the most derived dialog. PickFolder stands
 * apart as the shared way to ask for a path.
 */
#pragma once

#include "dialogs/framework/config_form.h"

// Forward declarations are enough because the classes hold and return plain pointers. Code that
// calls through PageControl() or CbProtocol() has to include the Qt header itself.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace ondavera {

class IDatabase;

// The dialog every database's own dialog derives: the tabs, and "Miscellaneous" with the
// custom caption as the last of them.
class TBaseDatabaseConfigForm : public TBaseConfigForm {
public:
    TBaseDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    void Apply() override;

    QTabWidget* PageControl() const { return pcMain_; }
    QLineEdit* EdCustomCaption() const { return edCustomCaption_; }

protected:
    Ref<IDatabase> Database() const;
    // A tab before "Miscellaneous" in the order derived dialogs add them, or at `index`.
    QWidget* AddPage(const char* name, const char* caption, int index = -1);
    QWidget* TsMisc() const { return tsMisc_; }

private:
    QTabWidget* pcMain_;
    QWidget* tsMisc_;
    QLineEdit* edCustomCaption_;
};

// The five connection settings of a configurable SQL connector.
class TBaseConfigurableZeosDatabaseConfigForm : public TBaseDatabaseConfigForm {
public:
    TBaseConfigurableZeosDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    // Static, so a derived class's GetPriority hides this one and does not override it. The caller
    // gets the answer of the class it names, whatever the dialog's real type.
    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    QComboBox* CbProtocol() const { return cbProtocol_; }

private:
    QComboBox* cbProtocol_;
    QLineEdit* edHostname_;
    QLineEdit* edDatabase_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
};

class TEldoDBDatabaseConfigForm final : public TBaseConfigurableZeosDatabaseConfigForm {
public:
    TEldoDBDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    // Overrides the Apply of the connector dialog, which knows the five connection settings but
    // not the base directory. C++ does not run the overridden version by itself, so the shared
    // settings depend on an explicit call to it.
    void Apply() override;

private:
    QLineEdit* edBaseDir_;
};

class TRadioDB2DatabaseConfigForm final : public TBaseConfigurableZeosDatabaseConfigForm {
public:
    TRadioDB2DatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edBaseDir_;
    QLineEdit* edStripPath_;
    QLineEdit* edPathDelimiter_;
    QLineEdit* edEncoding_;
};

class TaudimarkDatabaseConfigForm final : public TBaseDatabaseConfigForm {
public:
    TaudimarkDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
};

class TOnTheFlyDatabaseConfigForm final : public TBaseDatabaseConfigForm {
public:
    TOnTheFlyDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

private:
    QLineEdit* edDirectory_;
    QCheckBox* cbCached_;
    QCheckBox* cbAutoRescan_;
};

class TiTunesDatabaseConfigForm final : public TBaseDatabaseConfigForm {
public:
    TiTunesDatabaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    QLabel* LblPlaylistPatternSample() const { return lblPlaylistPatternSample_; }

private:
    // Takes no arguments, so whatever it shows in lblPlaylistPatternSample_ has to come from the
    // dialog's own state.
    void UpdateSample();

    QLineEdit* edFilename_;
    QLineEdit* edSubstPathFrom_;
    QLineEdit* edSubstPathTo_;
    QLineEdit* edPlaylistPattern_;
    QLabel* lblPlaylistPatternSample_;
};

// A folder or file picked in the toolkit's own dialog (so tests can answer it); empty when
// the user cancels.
std::string PickFolder(QWidget* owner, const std::string& title, const std::string& start);

} // namespace ondavera
