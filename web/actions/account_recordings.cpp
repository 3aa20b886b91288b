#include "web/actions/account_recordings.h"

#include "apps/attendant/attendant_recordings.h"
#include "apps/groups/group_recordings.h"

namespace {

const account_recording_handlers handlers[] = {
    {"attendants", attendant_recording_links, attendant_recording_file, attendant_read_recording,
     attendant_delete_recording},
    {"ivrnodes", ivr_recording_links, ivr_recording_file, ivr_read_recording, ivr_delete_recording},
    {"acds", acd_recording_links, acd_recording_file, acd_read_recording, acd_delete_recording},
    {"hoots", hoot_recording_links, hoot_recording_file, hoot_read_recording, hoot_delete_recording},
};

}  // namespace

const account_recording_handlers* recording_handlers_of(const str& type) {
    for (const account_recording_handlers& h : handlers)
        if (type.equals(h.type)) return &h;
    return nullptr;
}
