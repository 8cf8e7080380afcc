#pragma once

#include "database/manager/launcher.h"

#include <QDialog>

class QLineEdit;
class QListWidget;

namespace ondavera {

class IInstanceData;

// "Ondavera Database Login": the own databases to manage, and the login of a server one.
// Shows the entries of the state it is given and writes them back on OK.
class TDBLoginForm final : public QDialog {
public:
    TDBLoginForm(QWidget* owner, TDBLoginState& state, IInstanceData* instance);

    QListWidget* LbDatabases() const { return lbDatabases_; }
    QLineEdit* EdUser() const { return edUser_; }
    QLineEdit* EdPassword() const { return edPassword_; }

    int SelectedIndex() const;
    std::string User() const;
    std::string Password() const;

    void accept() override;

private:
    void SelectionChanged();

    TDBLoginState& state_;
    QListWidget* lbDatabases_;
    QLineEdit* edUser_;
    QLineEdit* edPassword_;
};

// The launcher's dialog and messages on the window system.
class TDBLoginPrompt final : public IDBLoginPrompt {
public:
    explicit TDBLoginPrompt(IInstanceData* instance) : instance_(instance) {}
    bool ShowLogin(TDBLoginState& state) override;
    void ShowMessage(const std::string& text) override;

private:
    IInstanceData* instance_;
};

} // namespace ondavera
