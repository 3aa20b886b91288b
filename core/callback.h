// `callback_argument`, the program's deferred call: a free function with
// the arguments it is to be called with later, in one of six call forms.
// The arguments are `str` values and one word, so a deferred call never
// refers to the stack of the code that made it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/str.h"

using callback_fn1 = void (*)();
using callback_fn2 = void (*)(const str& a);
using callback_fn3 = void (*)(uintptr_t w);
using callback_fn4 = void (*)(const str& a, const str& b);
using callback_fn5 = void (*)(const str& a, uintptr_t w);
using callback_fn6 = void (*)(const str& a, const str& b, const str& c);

class callback_argument {
public:
    int kind = 1;                     // the call form, 1 to 6
    callback_fn1 function = nullptr;  // cast back to the form's type to call
    str a, b, c;
    uintptr_t w = 0;  // a number or a record's address (forms 3, 5)

    callback_argument();
    explicit callback_argument(callback_fn1 f);
    callback_argument(callback_fn2 f, const str& a);
    callback_argument(callback_fn3 f, uintptr_t w);
    callback_argument(callback_fn4 f, const str& a, const str& b);
    callback_argument(callback_fn5 f, const str& a, uintptr_t w);
    callback_argument(callback_fn6 f, const str& a, const str& b, const str& c);
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    ~callback_argument();

    // Makes the call of its kind; nothing without a function or kind.
    void invoke() const;
};

// callback_argument objects alive, those inside timers included.
extern std::atomic<int> callback_objects;
