#pragma once

#include "core/object/interface.h"
#include "core/text/utils.h"

#include <string>
#include <string_view>

namespace ondavera {

namespace detail {
constexpr std::uint32_t HexValue(char c) {
    return c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                  : throw "not a hexadecimal digit";
}
constexpr std::uint32_t HexField(std::string_view text, std::size_t start, std::size_t digits) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        v = (v << 4) | HexValue(text[start + i]);
    }
    return v;
}
} // namespace detail

// A GUID from its text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", at compile time.
constexpr TGUID MakeGUID(std::string_view text) {
    if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-' || text[37] != '}') {
        throw "not a GUID";
    }
    TGUID g;
    g.D1 = detail::HexField(text, 1, 8);
    g.D2 = static_cast<std::uint16_t>(detail::HexField(text, 10, 4));
    g.D3 = static_cast<std::uint16_t>(detail::HexField(text, 15, 4));
    g.D4[0] = static_cast<std::uint8_t>(detail::HexField(text, 20, 2));
    g.D4[1] = static_cast<std::uint8_t>(detail::HexField(text, 22, 2));
    for (std::size_t i = 0; i < 6; ++i) {
        g.D4[2 + i] = static_cast<std::uint8_t>(detail::HexField(text, 25 + 2 * i, 2));
    }
    return g;
}

// The standard text form: braces, upper-case hexadecimal groups of 8, 4, 4, 4 and 12.
std::string GUIDToString(const TGUID& guid);

// Interfaces looked up by GUID at run time (lists searched by interface, factory
// categories) are declared with ONDAVERA_INTERFACE beside them.
template <class I> struct InterfaceTraits;

using TInterfaceTest = bool (*)(IInterface*);
// Registers the test for an interface's GUID; called through ONDAVERA_INTERFACE.
bool RegisterInterfaceID(const TGUID& iid, TInterfaceTest test);
// True when `object` implements the interface registered under `iid`; false for GUIDs
// nobody registered.
bool SupportsInterface(IInterface* object, const TGUID& iid);

#define ONDAVERA_INTERFACE(I, guidText)                                                                      \
    template <> struct InterfaceTraits<I> {                                                                  \
        static constexpr TGUID iid = MakeGUID(guidText);                                                     \
        static bool Test(IInterface* p) { return dynamic_cast<I*>(p) != nullptr; }                           \
        inline static const bool registered = RegisterInterfaceID(iid, &Test);                               \
    };

} // namespace ondavera
