// The call through an entry of a hook table: the tables by which a lower
// layer hands work to the layers above it, filled once at start-up by the
// server. Any thread may call; the entry decides what it needs.
#pragma once

// Calls the entry when it is filled; an empty entry does nothing.
template <typename... Params, typename... Args>
void call_hook(void (*entry)(Params...), Args&&... args) {
    if (entry) entry(static_cast<Args&&>(args)...);
}
