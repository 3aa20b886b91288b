// The prompts and greetings of the account types that have recordings of
// their own besides the extensions (account_recordings in
// db/account_types.def): the editor's links and file name, the download
// and the removal, looked up by the account's `users` type. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct account_recording_handlers {
    const char* type;  // the `users` type
    // The links that play and delete the field's recording; empty without one.
    str (*links)(int account, const str& field, const str& page);
    // The path of the field's recording when it exists, else empty.
    str (*file)(int account, const str& field);
    // The recording's bytes; empty without one.
    str (*read)(int account, const str& field);
    // Removes the recording and empties the field that named it.
    void (*remove)(int account, const str& field);
};

// The handlers of that type; nullptr for a type without recordings of this
// kind (extensions have their own, db/voicemail_files.h and voicemail).
const account_recording_handlers* recording_handlers_of(const str& type);
