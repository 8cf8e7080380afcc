#pragma once

#include "core/object/interface.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ondavera {

// dynamic_cast<T*>(p) remembered per thread. Where T lies from a subobject depends on that
// subobject's vtable alone, and the runtime's walk through a deep graph of interfaces costs
// thousands of instructions, which a list of many items pays several times per entry.
template <class T, class S> T* CachedCast(S* p) {
    if constexpr (std::is_const_v<S> || std::is_convertible_v<S*, T*>) {
        return p ? dynamic_cast<T*>(p) : nullptr;
    } else {
        if (!p) {
            return nullptr;
        }
        struct TSlot {
            const void* vtable = nullptr;
            std::ptrdiff_t offset = 0;
            bool found = false;
        };
        static thread_local TSlot slots[16];
        const void* vtable = *reinterpret_cast<const void* const*>(p);
        TSlot& slot = slots[(reinterpret_cast<std::uintptr_t>(vtable) >> 4) % 16];
        char* from = reinterpret_cast<char*>(p);
        if (slot.vtable == vtable) {
            return slot.found ? reinterpret_cast<T*>(from + slot.offset) : nullptr;
        }
        T* cast = dynamic_cast<T*>(p);
        slot = TSlot{vtable, cast ? reinterpret_cast<char*>(cast) - from : 0, cast != nullptr};
        return cast;
    }
}

// Query through the remembered casts.
template <class I, class X> Ref<I> CachedQuery(const X& x) {
    return Ref<I>(CachedCast<I>(detail::RawPointer(x)));
}

} // namespace ondavera
