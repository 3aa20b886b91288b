// The walk over every hook table's entries, each called (the wiring must
// fill it) or optional as the table's list says; see server/hook_check.h.
#include "server/hook_check.h"

#include <cstddef>

#include "apps/common/app_hooks.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "core/str_format.h"
#include "db/db_hooks.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "media/confmix.h"
#include "net/net_hooks.h"
#include "presence/presence_hooks.h"
#include "provisioning/pnp_template.h"
#include "registrar/registrar_hooks.h"
#include "routing/routing_hooks.h"
#include "server/midnight.h"
#include "sip/sip_hooks.h"
#include "web/actions/ajax_actions.h"
#include "web/server/downloads.h"
#include "web/server/web_routes.h"
#include "web/templates/system_commands.h"

namespace {

enum class hook_use { called, optional };

struct hook_slot {
    const char* entry;
    bool filled;
    bool optional;
};

// One table: its name, its size, and the slots its list makes.
struct hook_table_view {
    const char* name;
    size_t size;
    std::vector<hook_slot> slots;
};

// A slot for each line of a table's list (its .def file beside the table),
// with `table` the table.
#define HOOK(entry, use, ...) hook_slot{#entry, table.entry != nullptr, hook_use::use == hook_use::optional},
#define HOOK_DEFAULT(entry, use, value, ...) HOOK(entry, use)
// Around the list of one table.
#define HOOK_TABLE(object)          \
    {                               \
        const auto& table = object; \
        tables.push_back({#object, sizeof table, {
#define END_HOOK_TABLE \
    }                  \
    });                \
    }

std::vector<hook_table_view> hook_tables() {
    std::vector<hook_table_view> tables;
    HOOK_TABLE(call_hooks)
#include "callcontrol/call_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(call_observers)
#include "callcontrol/call_observers.def"
    END_HOOK_TABLE
    HOOK_TABLE(midnight_mail)
#include "server/midnight_mail.def"
    END_HOOK_TABLE
    HOOK_TABLE(net_hooks)
#include "net/net_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(web_routes)
#include "web/server/web_routes.def"
    END_HOOK_TABLE
    HOOK_TABLE(system_info_hooks)
#include "web/templates/system_info_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(download_sources)
#include "web/server/download_sources.def"
    END_HOOK_TABLE
    HOOK_TABLE(ajax_responders)
#include "web/actions/ajax_responders.def"
    END_HOOK_TABLE
    HOOK_TABLE(presence_hooks)
#include "presence/presence_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(confmix_hooks)
#include "media/confmix_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(sip_hooks)
#include "sip/sip_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(email_hooks)
#include "email/email_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(email_recorders)
#include "email/email_recorders.def"
    END_HOOK_TABLE
    HOOK_TABLE(app_hooks)
#include "apps/common/app_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(voicemail_hooks)
#include "apps/voicemail/voicemail_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(db_hooks)
#include "db/db_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(registrar_hooks)
#include "registrar/registrar_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(routing_hooks)
#include "routing/routing_hooks.def"
    END_HOOK_TABLE
    HOOK_TABLE(pnp_hooks)
#include "provisioning/pnp_hooks.def"
    END_HOOK_TABLE
    return tables;
}

#undef HOOK
#undef HOOK_DEFAULT
#undef HOOK_TABLE
#undef END_HOOK_TABLE

}  // namespace

std::vector<str> unfilled_hook_entries() {
    std::vector<str> out;
    for (const hook_table_view& table : hook_tables()) {
        // Every entry is one function pointer: a size the listed slots do
        // not make up means an entry was added (or removed) and not listed.
        size_t listed = table.slots.size() * sizeof(void (*)());
        if (listed != table.size)
            out.push_back(str_format("hook table %S: the check lists %d of its %d entries", table.name,
                                     int(table.slots.size()), int(table.size / sizeof(void (*)()))));
        for (const hook_slot& slot : table.slots)
            if (!slot.filled && !slot.optional)
                out.push_back(str_format("hook entry %S.%S is called but nothing fills it", table.name, slot.entry));
    }
    return out;
}
