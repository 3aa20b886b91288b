#include "presence/presence_hooks.h"

presence_hook_table presence_hooks;
