#include "db/notification_content.h"

#include "core/constant_strings.h"

void notification_content::append(const str& kind, const str& text) {
    if (kind == "extensions")
        extensions += text;
    else if (kind == c_calls)
        calls += text;
    else if (kind == c_orbit)
        orbit += text;
    pending = true;
}

void notification_content::clear() {
    extensions.clear();
    calls.clear();
    orbit.clear();
    pending = false;
}
