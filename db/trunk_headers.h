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
    // Only the templates the trunk lacks: an administrator's own values stay.
    auto fill = [trunk](const char* column, const char* value) {
        if (trunks.get(trunk, str(column)).empty())
            trunks.set(trunk, str(column), str(value), db_table::in_memory, db_table::silently);
    };
    fill("hru", "{request-uri}");
    fill("hf", hf);
    fill("ht", "{to}");
    fill("hpai", hpai);
    fill("hppi", hppi);
    fill("hrpi", hrpi);
    fill("hpr", "id");
    if (!trunks.get(trunk, "icid").empty())
        fill("hcv", "icid-value={icid-value};icid-generated-at={ip-address};orig-ioi={domain}");
    trunks.write_row(trunk, true);
}
