#include "apps/common/cobj_view.h"

#include "db/tables.h"

namespace {

constexpr column_name slot_columns[cobj_slot_count] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};

int slot_index(cobj_slot slot) { return static_cast<int>(slot); }

}  // namespace

const char* cobj_slot_column(cobj_slot slot) { return slot_columns[slot_index(slot)].bytes; }

cobj_view::cobj_view(int call_object, int leg_row) : cobj(call_object), leg(leg_row) {
    if (!leg) leg = cobjs.get_int(cobj, "leg");
    leg_id = legs.get(leg, "id");
}

bool cobj_view::has_row() const { return cobj && cobjs.has_row(cobj); }

str cobj_view::load_slot(cobj_slot slot) {
    str& text = slot_text[slot_index(slot)];
    text = cobjs.get(cobj, slot_columns[slot_index(slot)]);
    return text;
}

// Only a changed text is written, and the written text counts as the
// slot's from then on.
bool cobj_view::write_slot(cobj_slot slot, const str& text) {
    str& written = slot_text[slot_index(slot)];
    if (text == written) return false;
    cobjs.set(cobj, slot_columns[slot_index(slot)], text, db_table::in_memory, db_table::notify);
    written = text;
    return true;
}

bool cobj_view::slot_number_differs(cobj_slot slot, int value) const {
    return value != slot_text[slot_index(slot)].to_int();
}

void cobj_view::write_row() { cobjs.write_row(cobj, db_table::notify); }

void cobj_view::write_slot_now(cobj_slot slot, const str& text) {
    cobjs.set(cobj, slot_columns[slot_index(slot)], text, db_table::in_memory, db_table::notify);
    slot_text[slot_index(slot)] = text;
}
