/*
 * Turns the configured databases into one connected database. Entries that do not answer to
 * IOndaveraDB are dropped, and a single candidate without management login is connected at once.
 * Otherwise a TDBLoginState goes to the prompt again and again until a connection succeeds or the
 * user cancels. The state lives outside that loop, so the choice and the login survive a failed
 * attempt.
 */
#include "database/manager/launcher.h"

#include "core/instance/database_list.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "database/ondavera_db_forms.h"

namespace ondavera {

TDBLoginState::TDBLoginState(std::vector<Ref<IOndaveraDB>> candidates) : candidates_(std::move(candidates)) {
    if (!candidates_.empty()) {
        Select(0);
    }
}

std::vector<std::string> TDBLoginState::Captions() const {
    std::vector<std::string> captions;
    for (const Ref<IOndaveraDB>& candidate : candidates_) {
        captions.push_back(candidate->GetCaption());
    }
    return captions;
}

// For a server database this overwrites whatever was typed in User and Password. For another kind
// both strings stay as they are and only the login is disabled.
void TDBLoginState::Select(int index) {
    selected_ = index;
    Ref<IOndaveraDBPro> pro = Query<IOndaveraDBPro>(candidates_.at(static_cast<std::size_t>(index)));
    loginEnabled_ = static_cast<bool>(pro);
    if (!pro) {
        return;
    }
    if (pro->GetManagementLogin()) {
        User.clear();
        Password.clear();
    } else {
        User = pro->GetUser();
        Password = pro->GetPassword();
    }
}

Ref<IOndaveraDB> ChooseAndConnectDatabase(const Ref<IDatabaseList>& databases, IDBLoginPrompt& prompt) {
    std::vector<Ref<IOndaveraDB>> candidates;
    // A null list counts as an empty one and ends in the same message.
    const int count = databases ? databases->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        if (Ref<IOndaveraDB> own = Query<IOndaveraDB>(databases->GetItem(i))) {
            candidates.push_back(own);
        }
    }
    if (candidates.empty()) {
        prompt.ShowMessage(Translate("No OndaveraDB connections found."));
        return nullptr;
    }
    Ref<IOndaveraDBPro> onlyPro = Query<IOndaveraDBPro>(candidates[0]);
    if (candidates.size() == 1 && (!onlyPro || !onlyPro->GetManagementLogin())) {
        try {
            candidates[0]->Connect();
        } catch (const std::exception& e) {
            prompt.ShowMessage(Format(Translate("Connection to database failed: %s"), e.what()));
            return nullptr;
        }
        return candidates[0];
    }
    TDBLoginState state(candidates);
    while (true) {
        if (!prompt.ShowLogin(state)) {
            return nullptr;
        }
        Ref<IOndaveraDB> chosen = candidates.at(static_cast<std::size_t>(state.Selected()));
        try {
            // The typed login goes only to a server database; another kind connects with its own
            // settings.
            if (Ref<IOndaveraDBPro> pro = Query<IOndaveraDBPro>(chosen)) {
                pro->ConnectWithLogin(state.User, state.Password);
            } else {
                chosen->Connect();
            }
            return chosen;
        } catch (const std::exception& e) {
            prompt.ShowMessage(Format(Translate("Connection to database failed: %s"), e.what()));
        }
    }
}

} // namespace ondavera
