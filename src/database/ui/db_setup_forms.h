#pragma once

#include "database/ondavera_setup.h"
#include "database/sql/sql.h"
#include "database/ui/db_config_forms.h"

#include <atomic>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ondavera {

// The own music database's dialog for both forms: set-up, schema check and upgrade, and the
// database id. Set-up and upgrade work on a connection of their own, so a database whose
// connect fails can still be upgraded.
class TBaseDBConfigForm : public TBaseDatabaseConfigForm {
public:
    TBaseDBConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object,
                      std::string schemaKind);

    void Apply() override;

    const std::string& SchemaKind() const { return schemaKind_; }
    QLineEdit* EdDatabaseID() const { return edDatabaseID_; }
    QLabel* LblUpgradeCurrent() const { return lblUpgradeCurrent_; }
    QPushButton* BtnUpgradeUpgrade() const { return btnUpgradeUpgrade_; }
    // Shown while set-up or upgrade runs.
    QProgressBar* PbSchema() const { return pbSchema_; }
    bool SchemaWorking() const { return schemaWorking_; }

    // "Check now", "Upgrade" and the set-up, as their buttons run them.
    void CheckSchema();
    void UpgradeSchema();
    void CreateSchema();

    // Tests hold the work here, on the worker, before it starts.
    static inline std::function<void()> SchemaWorkHook;

protected:
    // A new connection to the database being configured, from the dialog's values.
    virtual Ref<IZConnection> GetSetupConnection() = 0;
    void reject() override;

    // What schema work reports from its thread: the steps to take, a step taken, the
    // version reached.
    struct TSchemaProgress {
        std::atomic<int> Steps{0};
        std::atomic<int> Done{0};
        std::atomic<int> Version{-1};
    };
    // Runs `work` on a thread of its own while the window keeps painting, with the dialog's
    // controls off and the bar showing the steps; the work's failure is raised here.
    void RunSchemaWork(const std::function<void(TSchemaProgress&)>& work);
    QWidget* TsConnection() const { return tsConnection_; }
    QVBoxLayout* AdvancedLayout() const { return advancedLayout_; }

private:
    std::string schemaKind_;
    QWidget* tsConnection_;
    QLabel* lblUpgradeCurrent_;
    QPushButton* btnUpgradeUpgrade_;
    QLineEdit* edDatabaseID_;
    QVBoxLayout* advancedLayout_;
    QProgressBar* pbSchema_;
    bool schemaWorking_ = false;
};

// The local form: one database file.
class TDBLiteConfigForm final : public TBaseDBConfigForm {
public:
    TDBLiteConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    QLineEdit* EdFilename() const { return edFilename_; }

protected:
    Ref<IZConnection> GetSetupConnection() override;

private:
    void NewDatabase();
    void SelectDatabase();

    QLineEdit* edFilename_;
};

// The server form: the connection to a PostgreSQL server shared by several studios.
class TDBProConfigForm final : public TBaseDBConfigForm {
public:
    TDBProConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object);

    static int GetPriority(const Ref<IInterface>& object);
    void Apply() override;

    void RetrieveDatabaseID();

protected:
    Ref<IZConnection> GetSetupConnection() override;
    void Validate(bool& ok) override;

private:
    TDBProConnectionValues Values() const;

    QLineEdit* edHostname_;
    QLineEdit* edDatabase_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
    QComboBox* cbProtocol_;
    QCheckBox* cbManagementLogin_;
};

} // namespace ondavera
