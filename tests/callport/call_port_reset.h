// Puts every call port back to its just-allocated state, for tests that
// use the port table directly.
#pragma once

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"

inline void reset_call_ports() {
    call_port_map.clear();
    for (int i = 0; i < call_port_count; i++) {
        clear_call_port_dialog(i);
        clear_call_port_media(i);
        call_ports[i] = call_port();
        call_ports[i].index = i;
    }
}
