#pragma once

#include "core/text/datetime.h"
#include "database/ondavera_db.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace ondavera {

// Runs `body` as one write of the database, as its own writes run: in a transaction of its
// own, so that a change of several statements lands whole or not at all, and run again while
// another studio's write keeps the server refusing it (so `body` must bear being run again).
template <class F> void InDBTransaction(IOndaveraDB& db, F&& body) {
    db.RunWrite(std::function<void()>(std::forward<F>(body)));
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
