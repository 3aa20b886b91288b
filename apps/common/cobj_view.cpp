#include "apps/common/cobj_view.h"

#include "db/tables.h"

cobj_view::cobj_view(int call_object, int leg_row) : cobj(call_object), leg(leg_row) {
    if (!leg) leg = cobjs.get_int(cobj, "leg");
    leg_id = legs.get(leg, "id");
}

bool cobj_view::has_row() const { return cobj && cobjs.has_row(cobj); }
