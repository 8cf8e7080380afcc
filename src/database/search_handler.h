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
// after the row in hand. With `buildItems` the items of many rows are made at once (the first
// batch alone, so that the first results come soon; then up to ReadAhead rows).
class TSQLDatabaseSearchHandler final : public TUpdateObject, public virtual IDatabaseSearchHandler {
public:
    static constexpr int BatchSize = 10;
    static constexpr int ReadAhead = 100;
    // Makes the items of the ids, in their order.
    using TBuildItems = std::function<std::vector<Ref<IPlaylistItem>>(const std::vector<std::string>&)>;

    TSQLDatabaseSearchHandler(IInstanceData* instance, Ref<IPlaylist> resultPlaylist, Ref<IDatabase> database,
                              Ref<IZResultSet> resultSet, TBuildItems buildItems = nullptr);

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
