// The catalogue of account types, the account-type predicates over
// `users`.`type` and the leg counts of an account over `legs`. Control side,
// under the caller's ctrl_run_mutex; reads only.
#include "db/account_types.h"

#include "db/column_names.h"
#include "db/tables.h"

namespace {

bool has_type(int account, const char* type) {
    if (account == 0) return false;
    return users.get(account, "type").equals(type);
}

str id_text(int n) { return str(n, 0); }

}  // namespace

const account_type account_type_catalogue[] = {
#define ACCOUNT_TYPE(type, name_column, label, traits, call_app) {#type, &type, name_column, label, traits, call_app},
#include "db/account_types.def"
#undef ACCOUNT_TYPE
};

// A name column that no table declares stops the compile here.
#define ACCOUNT_TYPE(type, name_column, label, traits, call_app) \
    static_assert(!*name_column || column_catalogue::declared(name_column), #type);
#include "db/account_types.def"
#undef ACCOUNT_TYPE
const int account_type_count = sizeof(account_type_catalogue) / sizeof(account_type_catalogue[0]);

const account_type* find_account_type(const str& type) {
    for (const account_type& t : account_type_catalogue)
        if (type.equals(t.type)) return &t;
    return nullptr;
}

const account_type* account_type_of(int account) {
    if (account == 0) return nullptr;
    return find_account_type(users.get(account, "type"));
}

str type_row_name(const str& type, int row) {
    const account_type* t = find_account_type(type);
    if (!t || t->table == &extensions || !*t->name_column) return str();
    return t->table->get(row, str(t->name_column));
}

str account_row_name(int account) {
    if (account == 0) return str();
    return type_row_name(users.get(account, "type"), users.get_int(account, "id"));
}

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
    return users.get_int(account, "id");
}

int count_ext_legs(int account) { return legs.count("ext", id_text(account)); }

int count_connected_ext_legs(int account) { return legs.count_filled("ext", id_text(account), "connect"); }

bool leg_has_ext_and_trunk(int leg) { return !legs.get(leg, "ext").empty() && !legs.get(leg, "trunk").empty(); }
