// The account-type predicates over `users`.`type` and the leg counts of an
// account over `legs`. Control side, under the caller's ctrl_run_mutex;
// reads only.
#include "db/account_types.h"

#include "db/tables.h"

namespace {

const str& type_column() {
    static const str c("type");
    return c;
}

bool has_type(int account, const char* type) {
    if (account == 0) return false;
    return users.get(account, type_column()).equals(type);
}

str id_text(int n) { return str(n, 0); }

}  // namespace

bool is_extension(int account) { return has_type(account, "extensions"); }
bool is_acd(int account) { return has_type(account, "acds"); }
bool is_orbit(int account) { return has_type(account, "orbits"); }
bool is_hoot(int account) { return has_type(account, "hoots"); }
bool is_callingcard(int account) { return has_type(account, "callingcards"); }
bool is_ivrnode(int account) { return has_type(account, "ivrnodes"); }
bool is_attendant(int account) { return has_type(account, "attendants"); }
bool is_hunt(int account) { return has_type(account, "hunts"); }
bool is_srvflag(int account) { return has_type(account, "srvflags"); }

int extension_row(int account) {
    if (!is_extension(account)) return 0;
    static const str id_column("id");
    return users.get_int(account, id_column);
}

int count_ext_legs(int account) { return legs.count("ext", id_text(account)); }

int count_connected_ext_legs(int account) { return legs.count_filled("ext", id_text(account), "connect"); }

bool leg_has_ext_and_trunk(int leg) { return !legs.get(leg, "ext").empty() && !legs.get(leg, "trunk").empty(); }
