// The shared set of emergency numbers and its refresh from the domains.
#include "db/emergency_numbers.h"

#include <set>

#include "core/mutex.h"
#include "db/number_forms.h"
#include "db/tables.h"

namespace {

mutex numbers_mutex;
std::set<str> numbers;

void domain_changed(db_table&, int) { refresh_emergency_numbers(); }

}  // namespace

void refresh_emergency_numbers() {
    std::set<str> fresh;
    fresh.insert(str_own_copy(str("911")));
    for (int domain : domains.list_rows(db_table::no_limit, 0, false)) {
        str list = domains.get(domain, "e911");
        for (int k = 0;; k++) {
            str entry = list.word(k, str(" "));
            if (entry.empty()) break;
            fresh.insert(str_own_copy(entry));
            fresh.insert(str_own_copy(to_global_number(domain, entry)));
        }
    }
    mutex_hold hold(numbers_mutex, "refresh_emergency_numbers", __LINE__);
    numbers.swap(fresh);
}

void watch_emergency_numbers() {
    domains.set_change_callback(domain_changed);
    refresh_emergency_numbers();
}

bool is_listed_emergency_number(const str& number) {
    if (number.empty()) return false;
    if (number == "911") return true;
    mutex_hold hold(numbers_mutex, "is_listed_emergency_number", __LINE__);
    return numbers.count(number) > 0;
}
