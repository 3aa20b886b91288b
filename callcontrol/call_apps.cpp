#include "callcontrol/call_apps.h"

#include <vector>

#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/registrations.h"
#include "core/str_format.h"
#include "db/account_types.h"

namespace {

// One application per type, in the order registered.
std::vector<call_app>& registered() {
    static std::vector<call_app> apps;
    return apps;
}

}  // namespace

bool register_call_app(const call_app& app) {
    if (!app.type || !*app.type) {
        note_refused_registration(str("call application: an application without a type"));
        return false;
    }
    if (find_call_app(str(app.type))) {
        note_refused_registration(str_format("call application: the type %S is registered twice", app.type));
        return false;
    }
    registered().push_back(app);
    return true;
}

const call_app* find_call_app(const str& type) {
    if (type.empty()) return nullptr;
    for (const call_app& app : registered())
        if (type == app.type) return &app;
    return nullptr;
}

const call_app* find_call_app_for_account(const str& users_type) {
    const account_type* t = find_account_type(users_type);
    if (!t || !*t->call_app) return nullptr;
    return find_call_app(str(t->call_app));
}

void remove_call_app(const str& type) {
    std::vector<call_app>& apps = registered();
    for (auto it = apps.begin(); it != apps.end(); ++it)
        if (type == it->type) {
            apps.erase(it);
            return;
        }
}

void clear_call_apps() { registered().clear(); }

void start_call_application(int call_object, const str& type, int extension, const str& destination) {
    const call_app* app = find_call_app(type);
    if (!app || !app->start) {
        log_line(log_app, level_error, "Call %d of type %s refused: no application takes calls of this type",
                 call_object, &type);
        hangup_all_legs(call_object, 480, str(c_temporarily_unavailable));
        return;
    }
    app->start(call_object, type, extension, destination);
}
