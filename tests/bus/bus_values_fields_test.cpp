// Tests of reading values handed across by field name: whatever order the
// values come in, each field gets the value of its name (the later of two
// values of one name), names of no field are passed over, a prefix such as
// "env:" is read past, and fields without a value keep theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "tests/test_text.h"

namespace {

struct fields_case {
    std::vector<std::pair<const char*, const char*>> values;
    const char* expected;  // CallID|From|To|Body as read
};

TEST(bus_values_fields, every_order_reads_the_same_fields) {
    const fields_case cases[] = {
        {{{"CallID", "c"}, {"From", "f"}, {"To", "t"}, {"env:Body", "b"}}, "c|f|t|b"},
        {{{"env:Body", "b"}, {"To", "t"}, {"From", "f"}, {"CallID", "c"}}, "c|f|t|b"},
        {{{"To", "t"}, {"CallID", "c"}, {"Body", "b"}, {"From", "f"}}, "c|f|t|b"},
        {{{"From", "f"}, {"Other", "x"}, {"To", "t"}}, "kept|f|t|kept"},
        {{{"CallID", "c1"}, {"From", "f"}, {"CallID", "c2"}}, "c2|f|kept|kept"},
        {{{"To", "t1"}, {"To", "t2"}, {"To", "t3"}}, "kept|kept|t3|kept"},
        {{{"Fro", "x"}, {"CallIDs", "y"}, {"sns:From", "f"}}, "kept|f|kept|kept"},
        {{}, "kept|kept|kept|kept"},
    };
    for (const fields_case& c : cases) {
        bus_values values("Question");
        for (const auto& [name, value] : c.values) values.add(name, str(value));
        str call_id("kept"), from("kept"), to("kept"), body("kept");
        read_bus_fields(values, {{"CallID", call_id}, {"From", from}, {"To", to}, {"Body", body}});
        EXPECT_EQ(s(call_id) + "|" + s(from) + "|" + s(to) + "|" + s(body), c.expected);
    }
}

}  // namespace
