#pragma once

#include "core/instance/database.h"
#include "core/object/simple_thread.h"
#include "database/sql/sql.h"

#include <memory>

namespace ondavera {

// Reads the rows of an executed search on a thread of its own, at the lowest priority, makes
// the item of each row (its first column holds the item id) through the database, and adds
// the items to the result playlist in batches of 10. Posts "SEARCH_DONE" when the search
// ends, found everything, was stopped or failed. Releasing the handler stops the search
// after the row in hand.
class TSQLDatabaseSearchHandler final : public TUpdateObject, public virtual IDatabaseSearchHandler {
public:
    static constexpr int BatchSize = 10;

    TSQLDatabaseSearchHandler(IInstanceData* instance, Ref<IPlaylist> resultPlaylist, Ref<IDatabase> database,
                              Ref<IZResultSet> resultSet);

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
