// Every test in this program runs with allocation refused inside a render: the hooks below abort
// when operator new or delete is called on a thread that is rendering.
#include "audio/layer/render_guard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
void refuseInRender() {
    if (oa::RenderGuard::active()) {
        std::fputs("allocation inside the audio render\n", stderr);
        std::abort();
    }
}
} // namespace

void* operator new(std::size_t n) {
    refuseInRender();
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        refuseInRender();
    }
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
