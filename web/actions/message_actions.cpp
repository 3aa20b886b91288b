#include "web/actions/message_actions.h"

#include "apps/groups/page_requests.h"
#include "web/actions/form_actions.h"

void run_pagedel(form_context& c) {
    // Only the account the session shows: the operation itself leaves
    // alone a row that is not one of that account's pages.
    if (c.account == 0) return;
    int row = c.argument("pagedel").to_int();
    if (row > 0) stop_page_from_web(c.account, row);
}
const form_action pagedel_action{"pagedel", form_test::exact, nullptr, run_pagedel, 740};
