#pragma once

#include "database/sql/sql.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::sql {

// One bound parameter value.
struct TZParam {
    enum class TKind { Null, Boolean, Long, Float, String, Timestamp, Bytes };
    // String holds the text, or the data of Bytes.
    TKind Kind = TKind::Null;
    std::int64_t Long = 0;
    double Float = 0;
    std::string String;
    TDateTime Timestamp;
};

// The parameter store shared by the drivers' prepared statements.
class TZParameters {
public:
    // Grows the store to hold `index` (counted from 1); EZSQLException below 1.
    TZParam& At(int index);
    void Set(int index, const TVariant& value);
    void Clear() { params_.clear(); }
    const std::vector<TZParam>& Values() const { return params_; }
    // Raises when a value was set past the statement's last placeholder (its `count`): the
    // statement would run without it. The values past the last are dropped with the error, so
    // that the statement can be given the right index and run.
    void CheckCount(int count);

private:
    std::vector<TZParam> params_;
};

// The setters of a driver's prepared statement, over the driver's plain statement.
template <class TStatement> class TZPreparedStatementBase : public TStatement, public virtual IZPreparedStatement {
public:
    using TStatement::TStatement;

    void SetNull(int i) override { params_.At(i) = TZParam{}; }
    void SetBoolean(int i, bool v) override { params_.Set(i, TVariant(v)); }
    void SetInt(int i, std::int32_t v) override { params_.Set(i, TVariant(v)); }
    void SetLong(int i, std::int64_t v) override { params_.Set(i, TVariant(v)); }
    void SetFloat(int i, double v) override { params_.Set(i, TVariant(v)); }
    void SetString(int i, const std::string& v) override { params_.Set(i, TVariant(v)); }
    void SetTimestamp(int i, TDateTime v) override { params_.Set(i, TVariant(v)); }
    void SetBytes(int i, const std::string& v) override {
        TZParam& p = params_.At(i);
        p = TZParam{};
        p.Kind = TZParam::TKind::Bytes;
        p.String = v;
    }
    void SetValue(int i, const TVariant& v) override { params_.Set(i, v); }
    void ClearParameters() override { params_.Clear(); }

protected:
    TZParameters params_;
};

// "yyyy-mm-dd hh:nn:ss.zzz", as both drivers store timestamps in text.
std::string TimestampText(TDateTime value);
// The date and time at the start of `text` (ISO form, "T" or blank between them); an
// offset or anything after the seconds is ignored. EZSQLException when there is none.
TDateTime ParseTimestamp(std::string_view text);
// Shortest text that reads back as the same double.
std::string FloatText(double value);
// Leniently: integers, decimals (truncated), "t"/"true"/"f"/"false"; 0 for empty text.
std::int64_t ParseLong(std::string_view text);
double ParseFloat(std::string_view text);

} // namespace ondavera::sql
