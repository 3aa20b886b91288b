// The list of every hook table's entries, each called (the wiring must
// fill it) or optional, and the walk over them; see server/hook_check.h.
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

struct hook_slot {
    const char* name;  // "table.entry"
    bool filled;
    bool optional;
};

// One table: its name, its size, and the slots listed for it.
struct hook_table_view {
    const char* name;
    size_t size;
    std::vector<hook_slot> slots;
};

// An entry some layer calls: the wiring must fill it.
#define HOOK_CALLED(table, entry) \
    hook_slot { #table "." #entry, table.entry != nullptr, false }
// An entry that may stay empty: the caller copes with it.
#define HOOK_OPTIONAL(table, entry) \
    hook_slot { #table "." #entry, table.entry != nullptr, true }

std::vector<hook_table_view> hook_tables() {
    return {
        {"call_hooks",
         sizeof(call_hooks),
         {
             HOOK_CALLED(call_hooks, write_cdr),
             HOOK_CALLED(call_hooks, expire_cdr_rows),
             HOOK_CALLED(call_hooks, charge_credit),
             HOOK_CALLED(call_hooks, credit_covers),
             HOOK_CALLED(call_hooks, add_decimal_amounts),
             HOOK_CALLED(call_hooks, aoc_d_body),
             HOOK_CALLED(call_hooks, acd_timing_ended),
             HOOK_CALLED(call_hooks, is_acd_agent),
             HOOK_CALLED(call_hooks, start_next_recorded_page),
             HOOK_CALLED(call_hooks, allocate_message),
             HOOK_CALLED(call_hooks, make_leg_content),
             HOOK_CALLED(call_hooks, post_state_change),
             HOOK_CALLED(call_hooks, uri_to_dial_string),
             HOOK_CALLED(call_hooks, record_calls_sample),
             HOOK_CALLED(call_hooks, seize_co_line),
             HOOK_CALLED(call_hooks, expire_co_line),
             HOOK_CALLED(call_hooks, service_flag_on),
             HOOK_CALLED(call_hooks, set_call_diversion),
             HOOK_CALLED(call_hooks, mailbox_prefix_target),
             HOOK_CALLED(call_hooks, directed_pickup),
             HOOK_CALLED(call_hooks, group_pickup),
             HOOK_CALLED(call_hooks, find_parked_call),
             HOOK_CALLED(call_hooks, starcode_execute),
             HOOK_CALLED(call_hooks, intercom_call),
             HOOK_CALLED(call_hooks, call_cell_phones),
             HOOK_CALLED(call_hooks, ringing_response_code),
             HOOK_CALLED(call_hooks, park_user_call),
             HOOK_CALLED(call_hooks, create_message),
         }},
        {"call_observers",
         sizeof(call_observers),
         {
             // The tests follow a call through the observers; a running server keeps nothing.
             HOOK_OPTIONAL(call_observers, accepted_call),
             HOOK_OPTIONAL(call_observers, response),
             HOOK_OPTIONAL(call_observers, hangup),
             HOOK_OPTIONAL(call_observers, timeout),
             HOOK_OPTIONAL(call_observers, hold),
             HOOK_OPTIONAL(call_observers, refer),
             HOOK_OPTIONAL(call_observers, key),
             HOOK_OPTIONAL(call_observers, eof),
             HOOK_OPTIONAL(call_observers, recording_switch),
             HOOK_CALLED(call_observers, written_file),
         }},
        {"midnight_mail",
         sizeof(midnight_mail),
         {
             HOOK_CALLED(midnight_mail, domain_cdr),
             HOOK_CALLED(midnight_mail, domain_status),
             HOOK_CALLED(midnight_mail, user_cdr),
             HOOK_CALLED(midnight_mail, extension_status),
         }},
        {"net_hooks",
         sizeof(net_hooks),
         {
             HOOK_CALLED(net_hooks, dns_send),
             HOOK_CALLED(net_hooks, dns_clock),
             HOOK_CALLED(net_hooks, route_pending_packet),
             HOOK_CALLED(net_hooks, report_block),
         }},
        {"web_routes",
         sizeof(web_routes),
         {
             HOOK_CALLED(web_routes, handle_soap_request),
             HOOK_CALLED(web_routes, handle_csta_request),
             HOOK_CALLED(web_routes, serve_tftp_file),
             HOOK_CALLED(web_routes, serve_recording),
             HOOK_CALLED(web_routes, serve_bar_image),
             HOOK_CALLED(web_routes, handle_provisioning_request),
             HOOK_CALLED(web_routes, handle_post_command),
             HOOK_CALLED(web_routes, is_phone_user_agent),
             HOOK_CALLED(web_routes, serve_phone_file),
             HOOK_CALLED(web_routes, handle_logout),
             HOOK_CALLED(web_routes, handle_pac_logout),
             HOOK_CALLED(web_routes, handle_ajax_request),
             HOOK_CALLED(web_routes, login_trusted_administrator),
             HOOK_CALLED(web_routes, restore_session_from_cookie),
             HOOK_CALLED(web_routes, handle_remote_call),
             HOOK_CALLED(web_routes, handle_play_page),
             HOOK_CALLED(web_routes, handle_pac_login),
             HOOK_CALLED(web_routes, handle_basic_access),
             HOOK_CALLED(web_routes, start_login_session),
             HOOK_CALLED(web_routes, serve_session_download),
             HOOK_CALLED(web_routes, handle_login_page),
             HOOK_CALLED(web_routes, parse_multipart_request),
             HOOK_CALLED(web_routes, handle_form_action),
             HOOK_CALLED(web_routes, click_to_dial),
             HOOK_CALLED(web_routes, web_recording_control),
             HOOK_CALLED(web_routes, expand_template),
         }},
        {"system_info_hooks",
         sizeof(system_info_hooks),
         {
             HOOK_CALLED(system_info_hooks, meminfo),
         }},
        {"download_sources",
         sizeof(download_sources),
         {
             HOOK_CALLED(download_sources, performance_graph_bmp),
             HOOK_CALLED(download_sources, calls_graph_bmp),
             HOOK_CALLED(download_sources, registrations_graph_bmp),
             HOOK_CALLED(download_sources, packet_trace_pcap),
         }},
        {"ajax_responders",
         sizeof(ajax_responders),
         {
             HOOK_CALLED(ajax_responders, verify_agents),
             HOOK_CALLED(ajax_responders, verify_extension),
             HOOK_CALLED(ajax_responders, verify_service_flag),
             HOOK_CALLED(ajax_responders, suggest_extensions),
             HOOK_CALLED(ajax_responders, suggest_attendants),
             HOOK_CALLED(ajax_responders, suggest_conferences),
             HOOK_CALLED(ajax_responders, suggest_service_flags),
             HOOK_CALLED(ajax_responders, suggest_ivr_nodes),
             HOOK_CALLED(ajax_responders, suggest_speed_dials),
             HOOK_CALLED(ajax_responders, suggest_address_book),
             HOOK_CALLED(ajax_responders, suggest_accounts),
             HOOK_CALLED(ajax_responders, acd_agents),
             HOOK_CALLED(ajax_responders, acd_calls),
             HOOK_CALLED(ajax_responders, pac_users),
             HOOK_CALLED(ajax_responders, pac_queues),
             HOOK_CALLED(ajax_responders, pac_conferences),
             HOOK_CALLED(ajax_responders, pac_toggle_dnd),
             HOOK_CALLED(ajax_responders, pac_calls),
             HOOK_CALLED(ajax_responders, wac_calls),
             HOOK_CALLED(ajax_responders, wait_for_im),
             HOOK_CALLED(ajax_responders, get_user_id),
             HOOK_CALLED(ajax_responders, get_user_type),
             HOOK_CALLED(ajax_responders, call_list),
             HOOK_CALLED(ajax_responders, dialplan_test),
             HOOK_CALLED(ajax_responders, load_template),
             HOOK_CALLED(ajax_responders, load_translation),
             HOOK_CALLED(ajax_responders, send_instant_message),
             HOOK_CALLED(ajax_responders, clear_notification_content),
         }},
        {"presence_hooks",
         sizeof(presence_hooks),
         {
             HOOK_CALLED(presence_hooks, get_service_flag_state),
             HOOK_CALLED(presence_hooks, acd_calls_directory),
             HOOK_CALLED(presence_hooks, find_session),
             HOOK_CALLED(presence_hooks, ajax_partial_call_update),
             HOOK_CALLED(presence_hooks, drop_call_object),
         }},
        {"confmix_hooks",
         sizeof(confmix_hooks),
         {
             HOOK_CALLED(confmix_hooks, attach),
             HOOK_CALLED(confmix_hooks, detach),
             HOOK_CALLED(confmix_hooks, deliver),
         }},
        {"sip_hooks",
         sizeof(sip_hooks),
         {
             HOOK_CALLED(sip_hooks, request),
             HOOK_CALLED(sip_hooks, response),
             HOOK_CALLED(sip_hooks, invite_answer_unacknowledged),
             HOOK_CALLED(sip_hooks, invite_arrived),
             HOOK_CALLED(sip_hooks, find_port),
             HOOK_CALLED(sip_hooks, port_trace),
             HOOK_CALLED(sip_hooks, add_to_trusted),
             HOOK_CALLED(sip_hooks, add_to_inbound),
             HOOK_CALLED(sip_hooks, finish_trusted_address),
             HOOK_CALLED(sip_hooks, add_to_sources),
             HOOK_CALLED(sip_hooks, finish_sources),
             HOOK_CALLED(sip_hooks, trunk_store_challenge),
             HOOK_CALLED(sip_hooks, port_store_challenge),
             HOOK_CALLED(sip_hooks, start_connection),
         }},
        {"email_hooks",
         sizeof(email_hooks),
         {
             HOOK_CALLED(email_hooks, mb_timeout),
             HOOK_CALLED(email_hooks, cfn_timeout),
             HOOK_CALLED(email_hooks, mailbox_enabled),
             HOOK_CALLED(email_hooks, mailbox_counts),
             HOOK_CALLED(email_hooks, acd_statistics_report),
             HOOK_CALLED(email_hooks, max_of_key_graph),
             HOOK_CALLED(email_hooks, max_of_registration_graph),
             HOOK_CALLED(email_hooks, performance),
             HOOK_CALLED(email_hooks, delete_mailed_message),
         }},
        {"email_recorders",
         sizeof(email_recorders),
         {
             // The tests look at the mails here; the mail client needs no one.
             HOOK_OPTIONAL(email_recorders, admin_event),
             HOOK_OPTIONAL(email_recorders, extension_status),
             HOOK_OPTIONAL(email_recorders, queued),
         }},
        {"app_hooks",
         sizeof(app_hooks),
         {
             HOOK_CALLED(app_hooks, outbound_call),
             HOOK_CALLED(app_hooks, camp_on_call),
             HOOK_CALLED(app_hooks, wakeup_call),
             HOOK_CALLED(app_hooks, callback_call),
             HOOK_CALLED(app_hooks, conference_join_call),
             HOOK_CALLED(app_hooks, conference_join_invited),
             HOOK_CALLED(app_hooks, conference_join_by_star_code),
             HOOK_CALLED(app_hooks, park_call),
             HOOK_CALLED(app_hooks, park_user_call),
             HOOK_CALLED(app_hooks, find_held_leg),
             HOOK_CALLED(app_hooks, mailbox_take_call),
             HOOK_CALLED(app_hooks, mwi_summary_body),
             HOOK_CALLED(app_hooks, mail_last_call_record),
             HOOK_CALLED(app_hooks, send_mwi),
             HOOK_CALLED(app_hooks, send_extended_mwi),
             HOOK_CALLED(app_hooks, send_event_to_subscribers),
             HOOK_CALLED(app_hooks, check_auto_callbacks),
             HOOK_CALLED(app_hooks, intercept_call),
             HOOK_CALLED(app_hooks, delete_message),
             HOOK_CALLED(app_hooks, mailbox_escape),
             HOOK_CALLED(app_hooks, add_timed_call),
             HOOK_CALLED(app_hooks, remove_timed_calls),
             HOOK_CALLED(app_hooks, post_state_change),
             HOOK_CALLED(app_hooks, agent_login_all),
             HOOK_CALLED(app_hooks, agent_logout_all),
             HOOK_CALLED(app_hooks, agent_login),
             HOOK_CALLED(app_hooks, agent_logout),
             HOOK_CALLED(app_hooks, acd_outbound_list),
         }},
        {"voicemail_hooks",
         sizeof(voicemail_hooks),
         {
             HOOK_CALLED(voicemail_hooks, send_voicemail_email),
             HOOK_CALLED(voicemail_hooks, send_mailbox_full_email),
             HOOK_CALLED(voicemail_hooks, start_cell_phone_mwi),
             HOOK_CALLED(voicemail_hooks, refresh_mwi_lamps),
             HOOK_CALLED(voicemail_hooks, web_console_update),
             HOOK_CALLED(voicemail_hooks, account_state_xml),
             HOOK_CALLED(voicemail_hooks, cfn_timeout),
         }},
        {"db_hooks",
         sizeof(db_hooks),
         {
             HOOK_CALLED(db_hooks, send_event_to_subscribers),
             HOOK_CALLED(db_hooks, update_mwi),
             HOOK_CALLED(db_hooks, refresh_button_users),
             HOOK_CALLED(db_hooks, delete_scheduled_conference),
             HOOK_CALLED(db_hooks, get_web_file),
             HOOK_CALLED(db_hooks, translate),
             HOOK_CALLED(db_hooks, translate_if_present),
             HOOK_CALLED(db_hooks, codec_preference_changed),
             HOOK_CALLED(db_hooks, restart_system),
             // The tests look at a paced load between its batches.
             HOOK_OPTIONAL(db_hooks, between_load_batches),
         }},
        {"registrar_hooks",
         sizeof(registrar_hooks),
         {
             HOOK_CALLED(registrar_hooks, send_mwi),
             HOOK_CALLED(registrar_hooks, send_extended_mwi),
             HOOK_CALLED(registrar_hooks, notify_account_state),
             HOOK_CALLED(registrar_hooks, notify_buddy_list_dialogs),
             HOOK_CALLED(registrar_hooks, notify_registered_account_state),
             HOOK_CALLED(registrar_hooks, notify_buddy_list_presence),
             HOOK_CALLED(registrar_hooks, send_feature_events),
             HOOK_CALLED(registrar_hooks, send_buttons_to_phone),
             HOOK_CALLED(registrar_hooks, handle_button_message),
             HOOK_CALLED(registrar_hooks, tapi_handle_action),
             HOOK_CALLED(registrar_hooks, agent_login_all),
             HOOK_CALLED(registrar_hooks, agent_logout_all),
         }},
        {"routing_hooks",
         sizeof(routing_hooks),
         {
             HOOK_CALLED(routing_hooks, send_call_list_event),
         }},
        {"pnp_hooks",
         sizeof(pnp_hooks),
         {
             HOOK_CALLED(pnp_hooks, user_button_profile),
         }},
    };
}

#undef HOOK_CALLED
#undef HOOK_OPTIONAL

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
                out.push_back(str_format("hook entry %S is called but nothing fills it", slot.name));
    }
    return out;
}
