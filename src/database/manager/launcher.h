#pragma once

#include "database/ondavera_db.h"

#include <string>
#include <vector>

namespace ondavera {

class IDatabaseList;

// What the login dialog shows and returns: the candidates, the chosen one and the login.
class TDBLoginState {
public:
    explicit TDBLoginState(std::vector<Ref<IOndaveraDB>> candidates);

    const std::vector<Ref<IOndaveraDB>>& Candidates() const { return candidates_; }
    std::vector<std::string> Captions() const;
    int Selected() const { return selected_; }
    // A server database enables the login: empty with management login, else its
    // configured one. Other databases disable it.
    void Select(int index);
    bool LoginEnabled() const { return loginEnabled_; }

    std::string User;
    std::string Password;

private:
    std::vector<Ref<IOndaveraDB>> candidates_;
    int selected_ = 0;
    bool loginEnabled_ = false;
};

// The login dialog and the launcher's messages, answered by a window (or a test).
class IDBLoginPrompt {
public:
    virtual ~IDBLoginPrompt() = default;
    // Modal; false for Cancel. The state keeps its entries between showings.
    virtual bool ShowLogin(TDBLoginState& state) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// Picks the own database to manage among the configured ones and connects it, asking for
// a login when there is a choice or a management login. Answers none when abandoned.
Ref<IOndaveraDB> ChooseAndConnectDatabase(const Ref<IDatabaseList>& databases, IDBLoginPrompt& prompt);

} // namespace ondavera
