#pragma once

#include "core/text/datetime.h"
#include "database/ondavera_db.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace ondavera {

// Runs `body` between BeginTransaction and CommitTransaction of the database; rolls back
// and raises again when anything in it raises, so a change of several statements lands
// whole or not at all.
template <class F> void InDBTransaction(IOndaveraDB& db, F&& body) {
    db.BeginTransaction();
    try {
        std::forward<F>(body)();
        db.CommitTransaction();
    } catch (...) {
        try {
            db.RollbackTransaction();
        } catch (...) {
            // The first failure is the one the caller needs to see.
        }
        throw;
    }
}

// The set of the values listed.
template <class E> TEnumSet<E> SetOf(std::initializer_list<E> values) {
    TEnumSet<E> set;
    for (E value : values) {
        set.Include(value);
    }
    return set;
}

// A statement prepared on the database's open connection.
Ref<IZPreparedStatement> PrepareOn(IOndaveraDB& db, const std::string& sql);

// True when the date-time, to the millisecond, lies in the hour after midnight.
bool InHourZero(TDateTime value);

// "hh:nn:ss" of a count of seconds.
std::string FormatSeconds(double seconds);

} // namespace ondavera
