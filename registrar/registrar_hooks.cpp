#include "registrar/registrar_hooks.h"

registrar_hook_table registrar_hooks;
