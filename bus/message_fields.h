// The macros that make a bus message's struct, encoders and decoder from its
// list in bus/messages.def, one for each use, called as NAME_FIELDS(MACRO).
// A form of a message is a name in the fourth column of its list; a new form
// is its two BUS_FORM_ lines for each other form and its BUS_SEND_IN_.
// The encoder's and the decoder's macros work on a `start_dialog_args`-like
// struct named `args`, the encoder's on bus_values named `values`, the
// decoder's flags on a struct named `flag_texts` that BUS_FLAG_TEXT makes.
#pragma once

#include "bus/bus.h"
#include "bus/messages.def"
#include "core/str.h"

// A value no sender writes: a handler sets a member to it before reading,
// to tell an element that did not come from an empty one.
inline const str& bus_absent() {
    static const str absent("\x01");
    return absent;
}

// An element's name after its prefix: "env:Body" -> "Body".
constexpr const char* bus_local_name(const char* element) {
    for (const char* c = element; *c; c++)
        if (*c == ':') return c + 1;
    return element;
}

// The struct's members: a str for a text, a bool (false) for a flag. Each
// has its initializer, so that a sender names only the fields it fills
// ({.call_id = ..., .code = ...}).
#define BUS_MEMBER(element, member, kind, form) BUS_MEMBER_##kind(member)
#define BUS_MEMBER_text(member) str member = str();
#define BUS_MEMBER_text_if(member) str member = str();
#define BUS_MEMBER_flag(member) bool member = false;
#define BUS_MEMBER_flag_if(member) bool member = false;

// The number of fields: 0 NAME_FIELDS(BUS_COUNT).
#define BUS_COUNT(element, member, kind, form) +1

// The encoder: each field of args added to values as its kind sends it;
// BUS_SEND_IN_<form> only the fields that form carries (form `any` or its
// own), BUS_SEND every field.
#define BUS_SEND(element, member, kind, form) BUS_SEND_##kind(#element, args.member)
#define BUS_SEND_IN_sip(element, member, kind, form) BUS_FORM_sip_##form(BUS_SEND_##kind(#element, args.member))
#define BUS_SEND_IN_media(element, member, kind, form) BUS_FORM_media_##form(BUS_SEND_##kind(#element, args.member))
#define BUS_FORM_sip_any(send) send
#define BUS_FORM_sip_sip(send) send
#define BUS_FORM_sip_media(send)
#define BUS_FORM_media_any(send) send
#define BUS_FORM_media_media(send) send
#define BUS_FORM_media_sip(send)
#define BUS_SEND_IN_found(element, member, kind, form) BUS_FORM_found_##form(BUS_SEND_##kind(#element, args.member))
#define BUS_SEND_IN_not_found(element, member, kind, form) \
    BUS_FORM_not_found_##form(BUS_SEND_##kind(#element, args.member))
#define BUS_FORM_found_any(send) send
#define BUS_FORM_found_found(send) send
#define BUS_FORM_found_not_found(send)
#define BUS_FORM_not_found_any(send) send
#define BUS_FORM_not_found_not_found(send) send
#define BUS_FORM_not_found_found(send)
#define BUS_SEND_text(name, value) values.add(name, value);
#define BUS_SEND_text_if(name, value) values.add_if(name, value);
#define BUS_SEND_flag(name, value) values.add(name, bool_text(value));
#define BUS_SEND_flag_if(name, value) \
    if (value) values.add(name, str("true"));

// A message's values made from args by the list and a sender macro:
// BUS_ENCODE("DialogHangup", DIALOG_HANGUP_FIELDS, BUS_SEND).
#define BUS_ENCODE(name, FIELDS, SEND)                \
    [&] {                                             \
        bus_values values(name, 0 FIELDS(BUS_COUNT)); \
        FIELDS(SEND)                                  \
        return values;                                \
    }()

// The same values as the text of a message that goes across as text:
// post_server_message(BUS_ENCODE_TEXT("SendHold", SEND_HOLD_FIELDS, BUS_SEND)).
#define BUS_ENCODE_TEXT(name, FIELDS, SEND) bus_values_text(BUS_ENCODE(name, FIELDS, SEND))

// The decoder: the members of flag_texts, a str for each flag as it came.
#define BUS_FLAG_TEXT(element, member, kind, form) BUS_FLAG_TEXT_##kind(member)
#define BUS_FLAG_TEXT_text(member)
#define BUS_FLAG_TEXT_text_if(member)
#define BUS_FLAG_TEXT_flag(member) str member;
#define BUS_FLAG_TEXT_flag_if(member) str member;
// The entries of read_bus_fields: a text into args, a flag into flag_texts.
// An element written with a prefix ("env:Body") is read by its local name.
#define BUS_READ(element, member, kind, form) {bus_local_name(#element), BUS_READ_##kind(member)},
#define BUS_READ_text(member) args.member
#define BUS_READ_text_if(member) args.member
#define BUS_READ_flag(member) flag_texts.member
#define BUS_READ_flag_if(member) flag_texts.member
// The entries of a str_pack list: each text of args.
#define BUS_KEEP(element, member, kind, form) BUS_KEEP_##kind(member)
#define BUS_KEEP_text(member) &args.member,
#define BUS_KEEP_text_if(member) &args.member,
#define BUS_KEEP_flag(member)
#define BUS_KEEP_flag_if(member)
// Each flag of args read from its text.
#define BUS_TAKE_FLAG(element, member, kind, form) BUS_TAKE_FLAG_##kind(member)
#define BUS_TAKE_FLAG_text(member)
#define BUS_TAKE_FLAG_text_if(member)
#define BUS_TAKE_FLAG_flag(member) args.member = bus_flag(flag_texts.member);
#define BUS_TAKE_FLAG_flag_if(member) args.member = bus_flag(flag_texts.member);
// Each flag of args set only by the exact text "true", the one its senders
// write, for the handlers that never took another spelling.
#define BUS_TAKE_EXACT_FLAG(element, member, kind, form) BUS_TAKE_EXACT_FLAG_##kind(member)
#define BUS_TAKE_EXACT_FLAG_text(member)
#define BUS_TAKE_EXACT_FLAG_text_if(member)
#define BUS_TAKE_EXACT_FLAG_flag(member) args.member = flag_texts.member == "true";
#define BUS_TAKE_EXACT_FLAG_flag_if(member) args.member = flag_texts.member == "true";

// A handler's whole reading of a message with flags into args, each flag
// taken by TAKE (BUS_TAKE_FLAG or BUS_TAKE_EXACT_FLAG):
// BUS_READ_WITH_FLAGS(body, SEND_HOLD_FIELDS, BUS_TAKE_EXACT_FLAG).
#define BUS_READ_WITH_FLAGS(body, FIELDS, TAKE) \
    struct {                                    \
        FIELDS(BUS_FLAG_TEXT)                   \
    } flag_texts;                               \
    read_bus_fields(body, {FIELDS(BUS_READ)});  \
    FIELDS(TAKE)
