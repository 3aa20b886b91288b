// The handler of UpdateCID: the leg of a started dialog learns the number
// of its call port, or its call fails without one. Under ctrl_run_mutex.
#include "callcontrol/call_dialog_start_handlers.h"

#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "db/tables.h"

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void update_cid_of(const Body& body) {
    str old_id, new_id;
    read_bus_fields(body, {{"Old", old_id}, {"New", new_id}});
    if (!is_call_port(plain_number(new_id))) {
        call_on_start_failed(old_id, str("No call port"));
        return;
    }
    if (old_id.empty()) return;
    int leg = legs.find("cid", old_id);
    if (!leg) return;
    // Kept in the leg's row: a copy, not a view of the message.
    legs.set(leg, "id", str_own_copy(new_id), db_table::to_file, db_table::notify);
}

}  // namespace

void on_update_cid(const str& body) { update_cid_of(body); }

void install_dialog_start_handlers() {
    set_ctrl_handler("UpdateCID", on_update_cid);
    set_ctrl_values_handler("UpdateCID", update_cid_of<bus_values>);
}
