#pragma once

#include "core/instance/database.h"
#include "core/object/simple_thread.h"
#include "database/sql/sql.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

// Reads the rows of an executed search on a thread of its own, at the lowest priority, makes
// the item of each row (its first column holds the item id) through the database, and adds
// the items to the result playlist in batches of 10. Posts "SEARCH_DONE" when the search
// ends, found everything, was stopped or failed. Releasing the handler stops the search
// after the row in hand. With `readItems` and `makeItems` the items of many rows are read
// at once (the first batch alone, so that the first results come soon; then up to ReadAhead
// rows) and then made, without the database, one after another.
class TSQLDatabaseSearchHandler final : public TUpdateObject, public virtual IDatabaseSearchHandler {
public:
    static constexpr int BatchSize = 10;
    static constexpr int ReadAhead = 100;
    // What the database holds of the items of some rows, before their objects are made.
    struct TItemValues {
        virtual ~TItemValues() = default;
    };
    // Reads the values of the ids' items; takes the database's lock, as item creation does.
    using TReadItems = std::function<std::unique_ptr<TItemValues>(const std::vector<std::string>&)>;
    // Makes the items of read values, in their order, handing each to `add`; touches no
    // database. Raises as CreatePlaylistItem at the first id that is not an item.
    using TMakeItems =
        std::function<void(const TItemValues&, const std::function<void(Ref<IPlaylistItem>)>& add)>;

    TSQLDatabaseSearchHandler(IInstanceData* instance, Ref<IPlaylist> resultPlaylist, Ref<IDatabase> database,
                              Ref<IZResultSet> resultSet, TReadItems readItems = nullptr,
                              TMakeItems makeItems = nullptr);

    bool IsActive() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:

private:
    struct TSearch;
    std::shared_ptr<TSearch> search_;
    std::unique_ptr<TSimpleThread> thread_;
};

} // namespace ondavera
