// Enters the handlers of every message family into the dispatch tables.
// Each family adds one install call here; start-up runs it once before the
// drainers run.
#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "bus/registration_messages.h"
#include "bus/trunk_messages.h"
#include "bus/trunk_status_messages.h"
#include "registrar/registration_decisions.h"

void install_bus_handlers() {
    install_trunk_message_handlers();
    install_trunk_status_message_handlers();
    install_dialog_policy_handlers();
    install_dialog_setup_handlers();
    install_dialog_response_handlers();
    install_registration_message_handlers();
    install_registration_decision_handlers();
}
