#include "core/object/interface_id.h"

#include <cstdio>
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
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                  g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return text;
}

bool RegisterInterfaceID(const TGUID& iid, TInterfaceTest test) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.tests[iid] = test;
    return true;
}

bool SupportsInterface(IInterface* object, const TGUID& iid) {
    if (!object) {
        return false;
    }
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
