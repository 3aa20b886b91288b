#include "callcontrol/account_state_listeners.h"

account_state_listener_list account_state_listeners("account_state_listeners");
