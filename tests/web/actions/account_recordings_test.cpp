// The editor, the download and the removal of recordings find the handlers
// of exactly the account types whose catalogue line says they have
// recordings of their own.
#include "web/actions/account_recordings.h"

#include <gtest/gtest.h>

#include "db/account_types.h"

TEST(account_recordings, handlers_for_exactly_the_types_with_recordings) {
    for (int i = 0; i < account_type_count; i++) {
        const account_type& t = account_type_catalogue[i];
        const account_recording_handlers* h = recording_handlers_of(str(t.type));
        bool own = t.has(account_recordings);
        EXPECT_EQ(h != nullptr, own) << t.type;
        if (!h) continue;
        EXPECT_STREQ(h->type, t.type);
        EXPECT_TRUE(h->links && h->file && h->read && h->remove) << t.type;
    }
    EXPECT_EQ(recording_handlers_of(str("Hoots")), nullptr);
}
