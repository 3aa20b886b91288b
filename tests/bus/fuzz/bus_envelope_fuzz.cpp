// libFuzzer target of the bus envelope reader: every input is dispatched as
// a text of either queue, and each message that reaches a handler has its
// fields read as the handlers read them. Built with -DTARVELO_FUZZ=ON
// (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "bus/bus.h"
#include "core/side_locks.h"

namespace {

void read_message(const str& body) {
    std::map<str, str> elements = read_bus_elements(body);
    int number = 0;
    bus_number(element_value(elements, "CSeq"), number);
    plain_number(element_value(elements, "CallID"));
    bus_flag(element_value(elements, "Found"));
    str call_id, expires;
    read_bus_fields(body, {{"Call-ID", call_id}, {"Expires", expires}});
    for_each_bus_element(body, [](const str& name, const xml_element& e) {
        if (name == "Body") read_bus_elements(e.body());
    });
}

// Messages of both sides, among them the one the server side counts.
const char* const srv_messages[] = {"StartDialog", "SetDialogState", "SetRegisterPolicy", "SetupTrunk", "Reset"};
const char* const ctrl_messages[] = {"RRU", "RegisterRequest", "GetRegisterPolicy", "DialogResponse", "TrunkStatus"};

bool install_handlers() {
    for (const char* name : srv_messages) set_srv_handler(name, read_message);
    for (const char* name : ctrl_messages) set_ctrl_handler(name, read_message);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = install_handlers();
    (void)installed;
    if (size > 1 << 20) return 0;
    str text(data, static_cast<int>(size));
    {
        mutex_hold hold(srv_run_mutex, "bus_envelope_fuzz", __LINE__);
        dispatch_srv_message(text);
    }
    mutex_hold hold(ctrl_run_mutex, "bus_envelope_fuzz", __LINE__);
    dispatch_ctrl_message(text);
    return 0;
}
