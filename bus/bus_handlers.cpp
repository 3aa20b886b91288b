// Enters the handlers of every message family into the dispatch tables.
// Each family adds one install call here; start-up runs it once before the
// drainers run.
#include "bus/bus.h"
#include "bus/dialog_event_messages.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "bus/playback_messages.h"
#include "bus/recording_messages.h"
#include "bus/dialog_start_messages.h"
#include "bus/media_routing_messages.h"
#include "bus/message_messages.h"
#include "bus/notify_messages.h"
#include "bus/registration_messages.h"
#include "bus/server_reset.h"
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
    install_dialog_start_handlers();
    install_media_routing_handlers();
    install_notify_message_handlers();
    install_server_reset_handlers();
    install_message_message_handlers();
    install_playback_handlers();
    install_recording_handlers();
    install_dialog_event_handlers();
}
