// What every application's view of a call object holds alike: the row, the
// leg the view is for, that leg's port, and the texts of the slots (the
// columns `is`, `if`, `i1` … `i7`) in which the application keeps its state
// of the call. A view names its fields and maps each to its slot once, in a
// table of `cobj_field` rows; it loads them with load_fields() when it is
// made and writes back, only the slots whose text changed, with
// write_back_fields() when it goes. Control side, under ctrl_run_mutex.
#pragma once

#include <cstddef>

#include "core/str.h"

// The columns of a call object whose meaning is the application's.
enum class cobj_slot : unsigned char { is, if_, i1, i2, i3, i4, i5, i6, i7 };
inline constexpr int cobj_slot_count = 9;
// The slot's column: "is", "if", "i1" … "i7".
const char* cobj_slot_column(cobj_slot slot);

// How a field's value stands in its slot's text.
enum class slot_form : unsigned char {
    text,             // a str: the text as it is
    number,           // an int: written as its decimal text
    kept_number,      // an int: the slot keeps its text until the value changes
    number_or_empty,  // an int: 0 is the empty text
    flag,             // a bool: "true" or "false"; only "true" reads as true
    custom,           // the view's own pair of functions, for a slot that holds more than one field
};

// One field of a view of type View and its slot; made by the functions
// below, not by hand.
template <class View>
struct cobj_field {
    cobj_slot slot;
    slot_form form;
    str View::*text = nullptr;
    int View::*number = nullptr;
    bool View::*flag = nullptr;
    void (*load)(View& view, const str& text) = nullptr;
    str (*store)(const View& view) = nullptr;
};

template <class View>
constexpr cobj_field<View> text_field(cobj_slot slot, str View::*member) {
    return {slot, slot_form::text, member, nullptr, nullptr, nullptr, nullptr};
}
// form: number, kept_number or number_or_empty.
template <class View>
constexpr cobj_field<View> number_field(cobj_slot slot, int View::*member, slot_form form = slot_form::number) {
    return {slot, form, nullptr, member, nullptr, nullptr, nullptr};
}
template <class View>
constexpr cobj_field<View> flag_field(cobj_slot slot, bool View::*member) {
    return {slot, slot_form::flag, nullptr, nullptr, member, nullptr, nullptr};
}
template <class View>
constexpr cobj_field<View> custom_field(cobj_slot slot, void (*load)(View&, const str&), str (*store)(const View&)) {
    return {slot, slot_form::custom, nullptr, nullptr, nullptr, load, store};
}

struct cobj_view {
    int cobj = 0;  // the cobjs row; 0 once the view let go of the call: nothing is written back
    int leg = 0;   // the leg the view is for: the one given, else the call's primary leg
    str leg_id;    // that leg's call port: the CallID of its bus commands

    // Leg 0 means the call object's `leg` column.
    cobj_view(int call_object, int leg_row);

    // Whether there is a row to write the changed columns back to: the
    // view still holds the call and the row was not removed meanwhile.
    bool has_row() const;

    // Reads the slot of every field of the table into the view's field.
    template <class View, std::size_t n>
    void load_fields(View& view, const cobj_field<View> (&fields)[n]) {
        for (const cobj_field<View>& f : fields) load_field(view, f, load_slot(f.slot));
    }
    // Writes, in the table's order, the slots whose text the fields changed
    // and then the row, when there is one; true when a slot changed.
    template <class View, std::size_t n>
    bool write_back_fields(const View& view, const cobj_field<View> (&fields)[n]) {
        if (!has_row()) return false;
        bool changed = false;
        for (const cobj_field<View>& f : fields) {
            if (f.form == slot_form::kept_number && !slot_number_differs(f.slot, view.*f.number)) continue;
            changed = write_slot(f.slot, field_text(view, f)) || changed;
        }
        if (changed) write_row();
        return changed;
    }
    // Writes the text into the slot at once, so that other calls' queries
    // see it within this event; it counts as written back.
    void write_slot_now(cobj_slot slot, const str& text);

private:
    str slot_text[cobj_slot_count];  // as loaded, or as written back last

    str load_slot(cobj_slot slot);
    bool write_slot(cobj_slot slot, const str& text);
    bool slot_number_differs(cobj_slot slot, int value) const;
    void write_row();

    template <class View>
    static void load_field(View& view, const cobj_field<View>& f, const str& text) {
        switch (f.form) {
        case slot_form::text: view.*f.text = text; break;
        case slot_form::number:
        case slot_form::kept_number:
        case slot_form::number_or_empty: view.*f.number = text.to_int(); break;
        case slot_form::flag: view.*f.flag = text == "true"; break;
        case slot_form::custom: f.load(view, text); break;
        }
    }
    template <class View>
    static str field_text(const View& view, const cobj_field<View>& f) {
        switch (f.form) {
        case slot_form::text: return view.*f.text;
        case slot_form::number:
        case slot_form::kept_number: return str(view.*f.number, 0);
        case slot_form::number_or_empty: return view.*f.number ? str(view.*f.number, 0) : str();
        case slot_form::flag: return str(view.*f.flag ? "true" : "false");
        case slot_form::custom: return f.store(view);
        }
        return str();
    }
};
