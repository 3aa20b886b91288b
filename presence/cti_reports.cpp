// The listeners through which call control, the account settings and the
// registrar reach the CSTA events and the TAPI line. Control side, under
// ctrl_run_mutex.
#include "presence/cti_reports.h"

#include "core/constant_strings.h"
#include "presence/account_reports.h"
#include "presence/csta_events.h"
#include "presence/tapi_lines.h"

void csta_leg_changed(const leg_change& change) {
    if (!change.extension || change.moment == leg_moment::removed) return;
    // A change is told with the row written: the state is read from it.
    csta_leg_state_changed(change.leg, change.moment == leg_moment::changed ? str() : change.state, change.cause);
}

void tapi_leg_changed(const leg_change& change) {
    if (change.line.empty() || change.moment == leg_moment::ending) return;
    tapi_send_call_state(change.leg, change.line);
}

void csta_setting_changed(int account, const str& setting, const str& old_value, const str& value) {
    (void)old_value;
    if (setting == "dnd" || setting == "cfa" || setting == "cfb" || setting == "cfn" || setting == "cfn_timeout")
        csta_setting_changed(account, setting, value);
}

void csta_registration_changed(const registration_change& change) {
    if (!change.package.empty() || change.account <= 0) return;
    csta_setting_changed(change.account, str(c_register),
                         change.moment == registration_moment::added ? str("true") : str("false"));
}
