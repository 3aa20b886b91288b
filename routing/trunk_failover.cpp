#include "routing/trunk_failover.h"

#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"
#include "webfiles/dictionary.h"

namespace {

// The wording of the failure mail, from the shared area of the dictionary
// in the trunk's domain's web language.
str failure_text(const char* key, const str& language) { return translate(str(), str(key), language); }

}  // namespace

bool failover_policy_allows(const str& policy, int code) {
    if (policy == "always") return true;
    if (policy == "only_5xx") return code >= 500 || code == 408;
    if (policy == "except_busy") return code != 486;
    return false;
}

bool trunk_failover_allowed(int trunk, int code, const str& destination) {
    if (!failover_policy_allows(trunks.get(trunk, "failover"), code)) return false;
    send_trunk_failure_email(trunk, code, destination);
    return true;
}

void send_trunk_failure_email(int trunk, int code, const str& destination) {
    str name = trunks.get(trunk, "name");
    str domain = domains.get(trunks.get_int(trunk, "domain"), "name");
    str language = domain_web_language(trunks.get_int(trunk, "domain"));
    str subj1 = failure_text("trunk_fail_subj1", language), subj2 = failure_text("trunk_fail_subj2", language);
    str body1 = failure_text("trunk_fail_body1", language), body2 = failure_text("trunk_fail_body2", language);
    str subject = str_format("%s %s@%s %s %d", &subj1, &name, &domain, &subj2, code);
    str body = wrap_text_lines(str_format("%s %s %s", &body1, &destination, &body2), 72);
    send_admin_event_email(setting::email_trunk_failover, subject, body, str());
}
