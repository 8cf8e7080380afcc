#pragma once

#include <string>

namespace ondavera {

// The questions and messages of the database manager, answered by its windows (or a test).
class IDBManagerPrompts {
public:
    enum TSaveAnswer { saYes, saNo, saCancel };
    enum TDeleteAnswer { daDelete, daRemove, daCancel };

    virtual ~IDBManagerPrompts() = default;
    // "Playlist has been modified. Save it?"
    virtual TSaveAnswer AskSavePlaylist() = 0;
    // "Do you want to delete the selected items or remove them from this folder only?"
    virtual TDeleteAnswer AskDeleteOrRemove() = 0;
    // A Yes/No confirmation with that text.
    virtual bool Confirm(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

} // namespace ondavera
