#include "apps/attendant/door.h"

#include "apps/attendant/attendant_cobj.h"
#include "apps/common/view_helpers.h"
#include "bus/notify_messages.h"
#include "callcontrol/call_lifecycle.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "db/web_objects.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "provisioning/web_client.h"
#include "sip/sip_printer.h"

namespace {

void door_answer(const str& opener, const str& host, const str& path, int status, const str& body,
                 const str& content_type, bool trusted) {
    (void)host;
    (void)path;
    (void)body;
    (void)content_type;
    (void)trusted;
    if (status >= 200 && status <= 299)
        log_line(log_app, level_event, "Door was opened by %s", &opener);
    else
        log_line(log_app, level_event, "Door opening by %s failed with code %d", &opener, status);
}

}  // namespace

bool door_opener_allowed(int door, int caller_leg) {
    int opener = legs.get_int(caller_leg, "ext");
    if (!opener || !is_extension(opener) || !legs.get(caller_leg, "trunk").empty()) return false;
    if (!(users.get(opener, "domain") == users.get(door, "domain"))) return false;
    str listed = get_extension_setting(door, "door_users");
    return listed.empty() || has_word(listed, user_name(opener));
}

void open_door(const str& opener, const str& url) {
    str scheme, host, path;
    if (!split_url(url, scheme, host, path) || host.empty()) {
        log_line(log_webclient, level_info, "HTTP client: Cannot resolve the door address for %s", &opener);
        return;
    }
    http_get(opener, scheme, host, path, door_answer);
}

void attendant_cobj::show_door_video() {
    push_door_picture(target, leg);
    int other = find_other_leg(cobj, 0);
    int caller = legs.get_int(leg, "ext");
    if (other && is_extension(caller)) push_door_picture(caller, other);
}
