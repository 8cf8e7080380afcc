#include "database/manager/manager_common.h"

#include "core/text/datetime.h"

#include <cmath>

namespace ondavera {

Ref<IZPreparedStatement> PrepareOn(IOndaveraDB& db, const std::string& sql) {
    return db.GetConnection()->PrepareStatement(sql);
}

bool InHourZero(TDateTime value) {
    // To the millisecond, as the date-time is decoded: 23:59:59.9999 is already midnight.
    const double ms = std::round((value.Value - std::floor(value.Value)) * MSecsPerDay);
    return ms < 3600000.0 || ms >= MSecsPerDay;
}

std::string FormatSeconds(double seconds) {
    return FormatDateTime("hh:nn:ss", TDateTime(seconds / 86400.0));
}

} // namespace ondavera
