// A called leg whose port the server side could not take (UpdateCID with
// no port): the call's application hears of it as of a refusal, and a
// call without one ends with that code, so that the caller is answered;
// a primary leg that never started only goes.
#include <gtest/gtest.h>

#include <string>

#include "callcontrol/call_dialog_start_handlers.h"
#include "event_fixture.h"

namespace {

class start_failure : public event_test {
protected:
    static void no_port_for(const char* sip_id) {
        install_dialog_start_handlers();
        dispatch_ctrl_message(wrap_soap_envelope(
            str((std::string("<sns:UpdateCID><Old>") + sip_id + "</Old><New>-1</New></sns:UpdateCID>").c_str())));
    }
};

TEST_F(start_failure, the_application_hears_of_a_called_leg_that_got_no_port) {
    int c = make_primary("attendant", "5");
    int called = make_leg("", "c9@pbx", "", false, c);
    clear_bus_queues();
    app_calls().clear();
    no_port_for("c9@pbx");
    EXPECT_EQ(app_calls(), (std::vector<std::string>{"failed " + std::to_string(c) +
                                                     " attendant 503 Service "
                                                     "Unavailable"}));
    EXPECT_FALSE(legs.has_row(called));
    EXPECT_TRUE(legs.has_row(primary_of(c))) << "the application decides about its caller";
}

TEST_F(start_failure, without_an_application_the_caller_gets_the_refusal) {
    int c = make_primary("nosuchtype", "5");
    int called = make_leg("", "c9@pbx", "", false, c);
    clear_bus_queues();
    no_port_for("c9@pbx");
    EXPECT_FALSE(legs.has_row(called));
    // Nothing goes to the leg that has no port.
    EXPECT_EQ(commands({"CallID", "StateCode"}), (std::vector<std::string>{"SetDialogState CallID=5 StateCode=503"}));
}

TEST_F(start_failure, a_primary_leg_that_never_started_only_goes) {
    int c = make_call(domain, "nosuchtype");
    int primary = make_leg("", "p1@pbx", "", false, c);
    put(cobjs, c, "leg", std::to_string(primary));
    clear_bus_queues();
    no_port_for("p1@pbx");
    EXPECT_FALSE(legs.has_row(primary));
    EXPECT_FALSE(cobjs.has_row(c));
    EXPECT_EQ(count_logged("Received response for primary call"), 0) << log_text();
}

}  // namespace
