// Readers of the call model shared by the call-control operations.
#include "callcontrol/call_model.h"

#include "core/constant_strings.h"
#include "db/tables.h"

int get_primary_leg(int call_object) { return cobjs.get_int(call_object, "leg"); }

bool is_active_leg_state(const str& state) { return state == c_connected || state == c_holding || state == c_onhold; }

bool leg_has_trunk_and_extension(int leg) { return legs.get_int(leg, "trunk") != 0 && legs.get_int(leg, "ext") != 0; }

int call_object_of_leg(int leg) { return legs.get_int(leg, "ref"); }

bool legs_in_same_domain(int leg_a, int leg_b) {
    return cobjs.get(call_object_of_leg(leg_a), "domain") == cobjs.get(call_object_of_leg(leg_b), "domain");
}
