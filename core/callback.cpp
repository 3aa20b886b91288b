// The six call forms of callback_argument and the count of live objects.
#include "core/callback.h"

std::atomic<int> callback_objects{0};

namespace {
template <class F>
callback_fn1 erase_type(F f) {
    return reinterpret_cast<callback_fn1>(f);
}
}  // namespace

callback_argument::callback_argument() { callback_objects++; }
callback_argument::callback_argument(callback_fn1 f) : kind(1), function(f) { callback_objects++; }
callback_argument::callback_argument(callback_fn2 f, const str& a_) : kind(2), function(erase_type(f)), a(a_) {
    callback_objects++;
}
callback_argument::callback_argument(callback_fn3 f, uintptr_t w_) : kind(3), function(erase_type(f)), w(w_) {
    callback_objects++;
}
callback_argument::callback_argument(callback_fn4 f, const str& a_, const str& b_)
    : kind(4), function(erase_type(f)), a(a_), b(b_) {
    callback_objects++;
}
callback_argument::callback_argument(callback_fn5 f, const str& a_, uintptr_t w_)
    : kind(5), function(erase_type(f)), a(a_), w(w_) {
    callback_objects++;
}
callback_argument::callback_argument(callback_fn6 f, const str& a_, const str& b_, const str& c_)
    : kind(6), function(erase_type(f)), a(a_), b(b_), c(c_) {
    callback_objects++;
}

callback_argument::callback_argument(const callback_argument& o)
    : kind(o.kind), function(o.function), a(o.a), b(o.b), c(o.c), w(o.w) {
    callback_objects++;
}

callback_argument& callback_argument::operator=(const callback_argument& o) {
    if (this == &o) return *this;
    kind = o.kind;
    function = o.function;
    a = o.a;
    b = o.b;
    c = o.c;
    w = o.w;
    return *this;
}

callback_argument::~callback_argument() { callback_objects--; }

void callback_argument::invoke() const {
    if (!function) return;
    switch (kind) {
    case 1: function(); break;
    case 2: reinterpret_cast<callback_fn2>(function)(a); break;
    case 3: reinterpret_cast<callback_fn3>(function)(w); break;
    case 4: reinterpret_cast<callback_fn4>(function)(a, b); break;
    case 5: reinterpret_cast<callback_fn5>(function)(a, w); break;
    case 6: reinterpret_cast<callback_fn6>(function)(a, b, c); break;
    default: break;
    }
}
