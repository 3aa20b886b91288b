// The handler of UpdateCID: the leg of a started dialog learns the number
// of its call port, or its call fails without one. Under ctrl_run_mutex.
#include "callcontrol/call_dialog_start_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_start_messages.h"
#include "callcontrol/call_events.h"
#include "db/tables.h"

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void update_cid_of(const Body& body) {
    update_cid_args args;
    read_bus_fields(body, {UPDATE_CID_FIELDS(BUS_READ)});
    if (!is_call_port(plain_number(args.new_id))) {
        call_on_start_failed(args.old_id, str("No call port"));
        return;
    }
    if (args.old_id.empty()) return;
    int leg = legs.find("cid", args.old_id);
    if (!leg) return;
    // Kept in the leg's row: a copy, not a view of the message.
    legs.set(leg, "id", str_own_copy(args.new_id), db_table::to_file, db_table::notify);
}

}  // namespace

void on_update_cid(const str& body) { update_cid_of(body); }

void install_dialog_start_handlers() {
    set_ctrl_handler("UpdateCID", on_update_cid);
    set_ctrl_values_handler("UpdateCID", update_cid_of<bus_values>);
}
