// The listeners of one event: where a lower layer tells several layers
// above it of the same change, it owns one list and the server's wiring
// adds each consumer once at start-up, before any thread runs. The list is
// never changed after that, so notifying needs no lock of its own; each
// listener runs under whatever lock the notifier holds.
#pragma once

#include <vector>

#include "core/registrations.h"
#include "core/str_format.h"

// Listeners called in the order they were added; the list grows as needed.
template <typename... Params>
class listener_list {
public:
    using listener = void (*)(Params...);

    // The name is the list's in the notes of refused registrations.
    constexpr explicit listener_list(const char* name) : name_(name) {}

    // An empty listener is refused (false, and noted by the list's name).
    bool add(listener entry) {
        if (!entry) {
            note_refused_registration(str_format("listener list %S: an empty listener", name_));
            return false;
        }
        entries_.push_back(entry);
        return true;
    }
    // Calls every listener with the same arguments, first added first.
    template <typename... Args>
    void notify(const Args&... args) const {
        for (listener entry : entries_) entry(args...);
    }
    int size() const { return static_cast<int>(entries_.size()); }
    const char* name() const { return name_; }
    // For the wiring, which fills the list afresh, and the tests, which add
    // recorders of their own.
    void clear() { entries_.clear(); }

private:
    const char* name_;
    std::vector<listener> entries_;
};
