#include "apps/caller/service_calls.h"

#include "apps/caller/caller_cobj.h"

bool start_camp_on_call(int account, const str& from, const str& to, const str& first_number, int seconds) {
    int row = caller_cobj::create(account, from, to);
    if (!row) return false;
    caller_cobj view(row, 0);
    return view.start_camp(first_number, true, seconds);
}
