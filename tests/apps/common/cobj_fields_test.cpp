// The named fields of a view of a call object: each loads from its slot in
// its form, writes back only when its text changed, and a field left
// untouched keeps its slot's text as it was stored.
#include <gtest/gtest.h>

#include <string>

#include "apps/common/cobj_view.h"
#include "db/tables.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::get;
using db_test::put;

// A view with a field of every form; `is` is left to no field.
struct sample_cobj : cobj_view {
    str prompts;
    int count = 0;
    int book = 0;
    int message = 0;
    bool exchange = false;
    str first, rest;  // the words of one slot

    explicit sample_cobj(int call_object);
    ~sample_cobj();
    sample_cobj(const sample_cobj&) = delete;
    sample_cobj& operator=(const sample_cobj&) = delete;
};

void load_pair(sample_cobj& view, const str& text) {
    int space = text.find(" ");
    view.first = space < 0 ? text : text.left(space);
    view.rest = space < 0 ? str() : text.substr(space + 1);
}
str store_pair(const sample_cobj& view) { return view.rest.empty() ? view.first : view.first + str(" ") + view.rest; }

const cobj_field<sample_cobj> sample_fields[] = {
    text_field(cobj_slot::if_, &sample_cobj::prompts),
    number_field(cobj_slot::i1, &sample_cobj::count),
    number_field(cobj_slot::i2, &sample_cobj::book, slot_form::kept_number),
    number_field(cobj_slot::i3, &sample_cobj::message, slot_form::number_or_empty),
    flag_field(cobj_slot::i4, &sample_cobj::exchange),
    custom_field(cobj_slot::i7, load_pair, store_pair),
};

sample_cobj::sample_cobj(int call_object) : cobj_view(call_object, 0) { load_fields(*this, sample_fields); }
sample_cobj::~sample_cobj() { write_back_fields(*this, sample_fields); }

class cobj_fields : public db_test::root_fixture {
protected:
    int call = 0;
    void SetUp() override {
        db_test::root_fixture::SetUp();
        call = cobjs.new_row(false);
    }
    void slots(const char* is, const char* if_, const char* i1, const char* i2, const char* i3, const char* i4,
               const char* i7) {
        put(cobjs, call, "is", is);
        put(cobjs, call, "if", if_);
        put(cobjs, call, "i1", i1);
        put(cobjs, call, "i2", i2);
        put(cobjs, call, "i3", i3);
        put(cobjs, call, "i4", i4);
        put(cobjs, call, "i7", i7);
    }
    std::string slot(const char* column) { return get(cobjs, call, column); }
};

TEST_F(cobj_fields, load_from_their_slots_and_write_back_to_them) {
    slots("waiting", "a.wav b.wav", "3", "17", "42", "true", "chair 12");
    {
        sample_cobj view(call);
        EXPECT_EQ(s(view.prompts), "a.wav b.wav");
        EXPECT_EQ(view.count, 3);
        EXPECT_EQ(view.book, 17);
        EXPECT_EQ(view.message, 42);
        EXPECT_TRUE(view.exchange);
        EXPECT_EQ(s(view.first), "chair");
        EXPECT_EQ(s(view.rest), "12");
        view.prompts = str("b.wav");
        view.count = 4;
        view.book = 18;
        view.message = 0;
        view.exchange = false;
        view.first = str("participant");
        view.rest = str();
    }
    EXPECT_EQ(slot("if"), "b.wav");
    EXPECT_EQ(slot("i1"), "4");
    EXPECT_EQ(slot("i2"), "18");
    EXPECT_EQ(slot("i3"), "");
    EXPECT_EQ(slot("i4"), "false");
    EXPECT_EQ(slot("i7"), "participant");
    EXPECT_EQ(slot("is"), "waiting");  // no field's slot

    // And back: what was written loads as it was left.
    sample_cobj again(call);
    EXPECT_EQ(s(again.prompts), "b.wav");
    EXPECT_EQ(again.count, 4);
    EXPECT_EQ(again.book, 18);
    EXPECT_EQ(again.message, 0);
    EXPECT_FALSE(again.exchange);
    EXPECT_EQ(s(again.first), "participant");
    EXPECT_EQ(s(again.rest), "");
}

TEST_F(cobj_fields, an_untouched_field_keeps_its_slot) {
    // A view changing one field: a text, a kept number and a slot of
    // several fields keep their stored text; a number, a number or empty
    // and a flag are written back as their value's text where it differs,
    // as the views always did.
    struct {
        const char* i1;
        const char* i2;
        const char* i3;
        const char* i4;
        const char* i1_after;
        const char* i3_after;
    } cases[] = {
        {"3", "17", "42", "true", "3", "42"},
        {"", "", "", "", "0", ""},
        {"007", "007", "007", "yes", "7", "7"},
        {"5", " 9", "0", "false", "5", ""},
    };
    for (const auto& c : cases) {
        slots("", "a.wav", c.i1, c.i2, c.i3, c.i4, "role with words");
        {
            sample_cobj view(call);
            view.prompts = str("b.wav");
        }
        SCOPED_TRACE(std::string(c.i1) + "|" + c.i2 + "|" + c.i3 + "|" + c.i4);
        EXPECT_EQ(slot("if"), "b.wav");
        EXPECT_EQ(slot("i1"), c.i1_after);
        EXPECT_EQ(slot("i2"), c.i2);
        EXPECT_EQ(slot("i3"), c.i3_after);
        EXPECT_EQ(slot("i4"), std::string(c.i4) == "true" ? "true" : "false");
        EXPECT_EQ(slot("i7"), "role with words");
    }
    // A slot without a field is never touched, nor one whose field's text
    // matches: a number 0 stands for the empty slot.
    slots("state", "a.wav", "1", "2", "", "false", "x");
    { sample_cobj view(call); }
    EXPECT_EQ(slot("i3"), "");
    EXPECT_EQ(slot("is"), "state");
}

TEST_F(cobj_fields, a_slot_written_at_once_counts_as_written_back) {
    slots("", "a.wav", "1", "2", "", "false", "x");
    sample_cobj view(call);
    view.prompts = str("now.wav");
    view.write_slot_now(cobj_slot::if_, view.prompts);
    EXPECT_EQ(slot("if"), "now.wav");
    // Another event changes the slot meanwhile: the view, not having
    // changed the field since, does not write it again.
    put(cobjs, call, "if", "other.wav");
    EXPECT_FALSE(view.write_back_fields(view, sample_fields));
    EXPECT_EQ(slot("if"), "other.wav");
}

TEST_F(cobj_fields, a_view_without_its_row_writes_nothing) {
    slots("", "a.wav", "1", "2", "", "false", "x");
    sample_cobj view(call);
    view.prompts = str("b.wav");
    view.cobj = 0;
    EXPECT_FALSE(view.write_back_fields(view, sample_fields));
    EXPECT_EQ(slot("if"), "a.wav");
}

TEST(cobj_slot_columns, name_the_columns_of_the_slots) {
    EXPECT_STREQ(cobj_slot_column(cobj_slot::is), "is");
    EXPECT_STREQ(cobj_slot_column(cobj_slot::if_), "if");
    EXPECT_STREQ(cobj_slot_column(cobj_slot::i1), "i1");
    EXPECT_STREQ(cobj_slot_column(cobj_slot::i7), "i7");
}

}  // namespace
