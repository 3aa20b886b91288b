// The notes of refused registrations; see core/registrations.h.
#include "core/registrations.h"

namespace {

std::vector<str>& notes() {
    static std::vector<str> refused;
    return refused;
}

}  // namespace

void note_refused_registration(const str& what) { notes().push_back(what); }

const std::vector<str>& refused_registrations() { return notes(); }

void clear_refused_registrations() { notes().clear(); }
