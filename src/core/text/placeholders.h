#pragma once

#include "core/text/datetime.h"
#include "core/object/interface.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "core/object/variant.h"

#include <functional>
#include <string>
#include <string_view>

namespace ondavera {

// What the item letters of a placeholder text read from a playlist item. Items (or an
// adapter over one) provide it; core knows no playlist items.
class IPlaceholderItem : public virtual IInterface {
public:
    virtual std::string GetArtistsString() = 0;
    virtual std::string GetTitle() = 0;
    virtual std::string GetEndType() = 0;
    // The value of the user attribute of that name; empty when the item has none.
    virtual std::string GetUserAttribute(const std::string& iName) = 0;
    // False for items that are not cueable.
    virtual bool GetCuePosition(TCuePositionType iType, TTimeValue& oPosition) = 0;
    // The file of a file item; empty for other items.
    virtual std::string GetFilename() = 0;
    // The file tag data of a file item; empty for other items.
    virtual std::string GetFileTagData(const std::string& iTag) = 0;
};

// Applied to the text of every substituted value, so that callers putting values into SQL,
// URLs or file names can escape them. No encoder: the values go in as they are.
using TPlaceholderEncoder = std::function<std::string(std::string_view)>;

// The value of one placeholder: a text, a 64-bit integer, a single-precision number, or
// empty. `letter` is one character (of one or more bytes); `item` may be null.
TVariant ResolvePlaceholder(IPlaceholderItem* item, std::string_view letter, std::string_view param,
                            TTimeValue duration, TDateTime time);

// `format` with every placeholder ("%" + a character that is not white space + an optional
// "{parameter}") replaced by the text of its value. Substituted text is never scanned again.
std::string ExpandPlaceholders(std::string_view format, IPlaceholderItem* item, TDateTime time,
                               TTimeValue duration, const TPlaceholderEncoder& encoder = {});

} // namespace ondavera
