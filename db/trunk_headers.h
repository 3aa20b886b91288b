// The default caller-identity header templates of a trunk, chosen by its
// privacy style and written to its `trunks` row. Control side, under
// ctrl_run_mutex; it never overwrites templates the trunk already has.
#pragma once

#include "core/str.h"
#include "db/tables.h"

// Fills hru, hf, ht, hpai, hppi, hrpi and hpr (and hcv when the trunk has
// an icid) by the privacy style, compared without regard to case; the row
// file is written once at the end.
inline void set_default_trunk_headers(int trunk, const str& privacy) {
    const char* hf = "{from}";
    const char* hpai = "{ext}";
    const char* hppi = "";
    const char* hrpi = "";
    if (privacy.equals_nocase("true") || privacy.equals_nocase("rpi")) {
        hf = "{ext}", hpai = "", hrpi = "{from}";
    } else if (privacy.equals_nocase("nohide")) {
        hpai = "";
    } else if (privacy.equals_nocase("false")) {
        hf = "{ext}", hpai = "";
    } else if (privacy.equals_nocase("rfc3325")) {
        hpai = "", hppi = "{ext}";
    }
    trunks.set(trunk, str("hru"), str("{request-uri}"), false, false);
    trunks.set(trunk, str("hf"), str(hf), false, false);
    trunks.set(trunk, str("ht"), str("{to}"), false, false);
    trunks.set(trunk, str("hpai"), str(hpai), false, false);
    trunks.set(trunk, str("hppi"), str(hppi), false, false);
    trunks.set(trunk, str("hrpi"), str(hrpi), false, false);
    trunks.set(trunk, str("hpr"), str("id"), false, false);
    if (!trunks.get(trunk, str("icid")).empty())
        trunks.set(trunk, str("hcv"), str("icid-value={icid-value};icid-generated-at={ip-address};orig-ioi={domain}"),
                   false, false);
    trunks.write_row(trunk, true);
}
