// The wiring refuses a faulty registration: the real wiring installs
// cleanly, and an action registered twice, an empty listener, a bus name
// no table holds or a called hook entry left empty each stop the start
// with a line naming it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/voicemail/voicemail_hooks.h"
#include "bus/bus.h"
#include "callcontrol/leg_changes.h"
#include "server/process_start.h"
#include "server/startup.h"
#include "server/wiring.h"
#include "tests/test_text.h"
#include "web/actions/form_actions.h"
#include "web/actions/maintenance_actions.h"

namespace {

TEST(wiring_faults, the_wiring_as_built_has_none) {
    after_install_hooks = nullptr;
    std::vector<str> faults = install_hooks();
    std::string all;
    for (const str& fault : faults) all += s(fault) + "\n";
    EXPECT_TRUE(faults.empty()) << all;
    ASSERT_NE(find_form_action("delete_dialplan"), nullptr);
    EXPECT_EQ(find_form_action("delete_dialplan")->guard, guard_manage_dial_plans)
        << "the guard the dispatcher applied before";
    EXPECT_NE(voicemail_hooks.refresh_mwi_lamps, nullptr);
}

TEST(wiring_faults, each_fault_stops_the_start_by_name) {
    struct {
        void (*fault)();
        const char* line;
    } cases[] = {
        {[] { register_form_action(save_action); }, "Not starting: form action: save is registered twice"},
        {[] { leg_listeners.add(nullptr); }, "Not starting: listener list leg_listeners: an empty listener"},
        {[] { set_ctrl_handler("NoSuchMessage", [](const str&) {}); },
         "Not starting: bus: the control side has no message NoSuchMessage for a handler"},
#ifndef NDEBUG
        // The hook walk runs in debug builds and the tests.
        {[] { voicemail_hooks.refresh_mwi_lamps = nullptr; },
         "Not starting: hook entry voicemail_hooks.refresh_mwi_lamps is called but nothing fills it"},
#endif
    };
    for (const auto& c : cases) {
        after_install_hooks = c.fault;
        testing::internal::CaptureStderr();
        int status = run_startup_sequence(command_line());
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << c.line;
        EXPECT_NE(said.find(c.line), std::string::npos) << said;
    }
    after_install_hooks = nullptr;
    EXPECT_TRUE(install_hooks().empty()) << "the next start is clean again";
}

}  // namespace
