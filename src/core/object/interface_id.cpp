/*
 * Maps GUIDs to functions that test whether an object implements an interface, and writes GUIDs as
 * text. Registrations fill one process-wide table, and look-ups read it under the same mutex. A
 * GUID must be registered before a look-up for it can succeed.
 */
#include "core/object/interface_id.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

namespace ondavera {

namespace {

struct GUIDLess {
    bool operator()(const TGUID& a, const TGUID& b) const {
        return std::tie(a.D1, a.D2, a.D3, a.D4[0], a.D4[1], a.D4[2], a.D4[3], a.D4[4], a.D4[5], a.D4[6],
                        a.D4[7]) < std::tie(b.D1, b.D2, b.D3, b.D4[0], b.D4[1], b.D4[2], b.D4[3], b.D4[4],
                                            b.D4[5], b.D4[6], b.D4[7]);
    }
};

struct Registry {
    std::mutex mutex;
    std::map<TGUID, TInterfaceTest, GUIDLess> tests;
};

// Constructed on first use: registrations run during static initialisation.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

std::string GUIDToString(const TGUID& g) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits; written by
    // hand, as a format pass cost more than the rest of a factory look-up.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(38, '-');
    text.front() = '{';
    text.back() = '}';
    std::size_t at = 1;
    const auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
            text[at++] = digits[(value >> shift) & 0xF];
        }
    };
    put(g.D1, 8);
    // Steps over a hyphen that the fill has already put there: D1 takes positions 1 to 8, so this
    // moves from 9 to 10.
    ++at;
    put(g.D2, 4);
    ++at;
    put(g.D3, 4);
    ++at;
    put(g.D4[0], 2);
    put(g.D4[1], 2);
    ++at;
    for (int i = 2; i < 8; ++i) {
        put(g.D4[i], 2);
    }
    return text;
}

bool RegisterInterfaceID(const TGUID& iid, TInterfaceTest test) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A second registration of the same GUID replaces the earlier test.
    r.tests[iid] = test;
    return true;
}

bool SupportsInterface(IInterface* object, const TGUID& iid) {
    if (!object) {
        return false;
    }
    // Copied under the lock but called after its release, so no test runs with the registry
    // locked. It stays null for an unknown GUID, which gives false.
    TInterfaceTest test = nullptr;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.tests.find(iid);
        if (it != r.tests.end()) {
            test = it->second;
        }
    }
    return test && test(object);
}

} // namespace ondavera
