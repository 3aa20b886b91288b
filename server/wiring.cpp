// What each lower layer's hooks reach, and which handlers the bus
// dispatches to. Nothing here runs after start-up.
#include "server/wiring.h"

#include <cstdint>
#include <vector>

#include "apps/attendant/attendant_cobj.h"
#include "apps/attendant/attendant_hooks.h"
#include "apps/attendant/auto_callbacks.h"
#include "apps/attendant/ivr_node.h"
#include "apps/caller/caller_hooks.h"
#include "apps/caller/service_calls.h"
#include "apps/common/account_checks.h"
#include "apps/common/app_hooks.h"
#include "apps/common/extension_tests.h"
#include "apps/common/service_flags.h"
#include "apps/conference/conference_app.h"
#include "apps/conference/scheduled_conferences.h"
#include "apps/extcall/extcall_hooks.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/acd_tables.h"
#include "apps/groups/groups.h"
#include "apps/groups/hunt_cobj.h"
#include "apps/groups/orbits.h"
#include "apps/groups/paging.h"
#include "apps/groups/pickup.h"
#include "apps/starcode/srvflag_cobj.h"
#include "apps/starcode/starcode_hooks.h"
#include "apps/timed_calls/timed_call_list.h"
#include "apps/timed_calls/timed_calls.h"
#include "apps/voicemail/call_recordings.h"
#include "apps/voicemail/extension_information.h"
#include "apps/voicemail/finished_recordings.h"
#include "apps/voicemail/mailbox.h"
#include "apps/voicemail/mwi_notifications.h"
#include "apps/voicemail/voice_messages.h"
#include "apps/voicemail/voicemail_emails.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_event_handlers.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_dialog_start_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/leg_changes.h"
#include "callport/call_port_trace.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/port_dialog_event_handlers.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_response_handlers.h"
#include "callport/port_dialog_setup_handlers.h"
#include "callport/port_dialog_start_handlers.h"
#include "callport/port_media_routing_handlers.h"
#include "callport/port_notify_handlers.h"
#include "callport/port_playback_handlers.h"
#include "callport/port_recording_handlers.h"
#include "callport/sip_frontdoor.h"
#include "core/constant_strings.h"
#include "core/registrations.h"
#include "db/db_hooks.h"
#include "db/extension_settings.h"
#include "email/admin_messages.h"
#include "email/call_emails.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "email/report_emails.h"
#include "media/audio_file_jobs.h"
#include "media/codec_preference.h"
#include "net/access_list.h"
#include "net/net_hooks.h"
#include "presence/account_reports.h"
#include "presence/account_state.h"
#include "presence/button_actions.h"
#include "presence/button_profiles.h"
#include "presence/cti_reports.h"
#include "presence/dialog_bodies.h"
#include "presence/notification_sessions.h"
#include "presence/phone_buttons.h"
#include "presence/presence_hooks.h"
#include "presence/tapi_lines.h"
#include "provisioning/phone_identity.h"
#include "provisioning/pnp_template.h"
#include "registrar/register_handling.h"
#include "registrar/registrar_dialog_policy_handlers.h"
#include "registrar/registrar_hooks.h"
#include "registrar/registrar_message_handlers.h"
#include "registrar/registrar_notify_handlers.h"
#include "registrar/registrar_trunk_handlers.h"
#include "registrar/registrar_trunk_status_handlers.h"
#include "registrar/registration_changes.h"
#include "registrar/registration_decisions.h"
#include "registrar/trunk_identification.h"
#include "registrar/trunk_register.h"
#include "routing/call_records.h"
#include "routing/co_lines.h"
#include "routing/prepaid.h"
#include "routing/routing_hooks.h"
#include "routing/trunk_calls.h"
#include "server/capture_actions.h"
#include "server/hook_check.h"
#include "server/meminfo.h"
#include "server/midnight.h"
#include "server/pcap.h"
#include "server/performance.h"
#include "server/server_reset_handlers.h"
#include "server/sip_connection_threads.h"
#include "server/startup.h"
#include "server/web_connections.h"
#include "sip/sip_hooks.h"
#include "sip/sip_routing.h"
#include "soap/soap_api.h"
#include "web/actions/account_actions.h"
#include "web/actions/address_book_actions.h"
#include "web/actions/ajax_actions.h"
#include "web/actions/audio_uploads.h"
#include "web/actions/conference_actions.h"
#include "web/actions/console_feed.h"
#include "web/actions/console_login.h"
#include "web/actions/domain_actions.h"
#include "web/actions/form_actions.h"
#include "web/actions/leg_content.h"
#include "web/actions/maintenance_actions.h"
#include "web/actions/message_actions.h"
#include "web/actions/profile_actions.h"
#include "web/actions/recording_state.h"
#include "web/actions/selection_actions.h"
#include "web/actions/session_downloads.h"
#include "web/actions/system_control.h"
#include "web/actions/template_editor.h"
#include "web/actions/trunk_actions.h"
#include "web/actions/wac_feed.h"
#include "web/pages/party_text.h"
#include "web/server/downloads.h"
#include "web/server/multipart_form.h"
#include "web/server/provisioning_requests.h"
#include "web/server/web_login.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "web/templates/system_commands.h"
#include "web/templates/template_scanner.h"
#include "webfiles/dictionary.h"
#include "webfiles/web_file_store.h"

namespace {

void fill_db_hooks() {
    db_hooks.send_event_to_subscribers = send_event_to_subscribers;
    db_hooks.update_mwi = update_mwi;
    db_hooks.delete_scheduled_conference = clear_scheduled_conference;
    db_hooks.get_web_file = get_web_file;
    db_hooks.translate = translate;
    db_hooks.translate_if_present = translate_if_present;
    db_hooks.codec_preference_changed = load_codec_preference;
    db_hooks.restart_system = restart_system;
    db_hooks.refresh_button_users = refresh_button_users;
}

// What the call records ask of the mailbox's extended summaries.
void fill_routing_hooks() { routing_hooks.send_call_list_event = send_call_list_event; }

// What the registrar asks once it accepted a subscription, a registration
// or a phone's message.
void fill_registrar_hooks() {
    registrar_hooks.send_mwi = send_mwi;
    registrar_hooks.send_extended_mwi = send_extended_mwi;
    registrar_hooks.notify_account_state = notify_account_state;
    registrar_hooks.notify_buddy_list_dialogs = notify_buddy_list_dialogs;
    registrar_hooks.notify_registered_account_state = notify_registered_account_state;
    registrar_hooks.notify_buddy_list_presence = notify_buddy_list_presence;
    registrar_hooks.send_feature_events = send_feature_events;
    registrar_hooks.send_buttons_to_phone = send_buttons_to_phone;
    registrar_hooks.handle_button_message = handle_button_message;
    registrar_hooks.tapi_handle_action = tapi_handle_action;
    registrar_hooks.agent_login_all = [](int account) { agent_login_all(account); };
    registrar_hooks.agent_logout_all = [](int account) { agent_logout_all(account); };
}

// What presence asks of the web pages, sessions and the agent groups. The
// state long poll's answer stays empty until the AJAX feeds build it.
void fill_presence_hooks() {
    presence_hooks.get_service_flag_state = get_service_flag_state;
    presence_hooks.acd_calls_directory = acd_calls_directory;
    presence_hooks.drop_call_object = drop_call_object;
    presence_hooks.find_session = [](const str& id) -> http_session* {
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : &it->second;
    };
    presence_hooks.ajax_partial_call_update = [](const str&, const str&, const str& session_id) {
        return ajax_partial_call_update(session_id);
    };
}

void fill_sip_hooks() {
    sip_hooks.request = travel_forward;
    sip_hooks.response = travel_backward;
    sip_hooks.invite_arrived = invite_arrived;
    sip_hooks.invite_answer_unacknowledged = invite_answer_unacknowledged;
    sip_hooks.find_port = find_port;
    sip_hooks.port_trace = format_sip_trace;
    sip_hooks.add_to_trusted = add_to_trusted;
    sip_hooks.add_to_inbound = add_to_inbound;
    sip_hooks.finish_trusted_address = finish_trusted_address;
    sip_hooks.add_to_sources = add_to_sources;
    sip_hooks.finish_sources = finish_sources;
    sip_hooks.trunk_store_challenge = trunk_store_challenge;
    sip_hooks.port_store_challenge = store_port_challenge;
    sip_hooks.start_connection = start_sip_connection;
}

// The routes of the web server that have their handlers so far; the
// others stay empty and the dispatcher passes them by.
void fill_web_routes() {
    web_routes.handle_soap_request = handle_soap_request;
    web_routes.handle_csta_request = handle_soap_request_for;
    web_routes.login_trusted_administrator = login_trusted_administrator;
    web_routes.handle_basic_access = handle_basic_access;
    web_routes.start_login_session = start_login_session;
    web_routes.handle_login_page = handle_login_page;
    web_routes.restore_session_from_cookie = restore_session_from_cookie;
    web_routes.handle_logout = handle_logout;
    web_routes.handle_pac_login = handle_pac_login;
    web_routes.handle_pac_logout = handle_pac_logout;
    web_routes.handle_remote_call = handle_remote_call;
    web_routes.handle_play_page = handle_play_page;
    web_routes.click_to_dial = start_click_to_dial_call;
    web_routes.expand_template = expand_template;
    web_routes.parse_multipart_request = parse_multipart_request;
    web_routes.handle_form_action = handle_form_action;
    web_routes.handle_post_command = handle_post_command;
    web_routes.handle_ajax_request = handle_ajax_request;
    web_routes.serve_bar_image = serve_bar_image;
    web_routes.serve_tftp_file = serve_tftp_file;
    web_routes.serve_recording = serve_recording;
    web_routes.serve_phone_file = serve_phone_file;
    web_routes.handle_provisioning_request = handle_provisioning_request;
    web_routes.is_phone_user_agent = is_phone_user_agent;
    web_routes.serve_session_download = serve_session_download;
    // The user's recording control on the pages.
    web_routes.web_recording_control = web_recording_control;
}

// What the server's status page shows of its memory.
void fill_system_info_hooks() { system_info_hooks.meminfo = get_meminfo; }

// The phones' button profiles of the provisioning templates.
void fill_pnp_hooks() { pnp_hooks.user_button_profile = get_user_button_profile; }

// The files made on demand for a download.
void fill_download_sources() {
    download_sources.performance_graph_bmp = performance_graph_bmp;
    download_sources.calls_graph_bmp = key_graph_bmp;
    download_sources.registrations_graph_bmp = registration_graph_bmp;
    download_sources.packet_trace_pcap = pcap_file;
}

// The AJAX answers that live above the web actions: the template editor's
// and the clearing of a notification's content; the others are the
// table's own.
void fill_ajax_responders() {
    ajax_responders.load_template = ajax_load_template;
    ajax_responders.load_translation = ajax_load_translation;
    ajax_responders.clear_notification_content = clear_notification_content;
}

// Each application that takes typed call objects, registered for its type.
void register_call_apps() {
    clear_call_apps();
    register_call_app(attendant_app);
    register_call_app(ivrnode_app);
    register_call_app(extcall_app);
    register_call_app(caller_app);
    register_call_app(mailbox_app);
    register_call_app(hunt_app);
    register_call_app(acd_app);
    register_call_app(orbit_app);
    register_call_app(hoot_app);
    register_call_app(starcode_app);
    register_call_app(srvflag_app);
    register_call_app(conference_app);
}

// What the applications ask of each other.
void fill_app_hooks() {
    app_hooks.outbound_call = extcall_outbound_call;
    app_hooks.camp_on_call = start_camp_on_call;
    app_hooks.wakeup_call = start_wakeup_call;
    app_hooks.callback_call = start_callback_call;
    app_hooks.conference_join_call = start_conference_join_call;
    // The attendant parks a call on the extension it was for.
    app_hooks.park_call = [](int extension, int call_object, int caller_leg, int keying_leg, int parker, bool) {
        return park_call_in_orbit(parker, call_object, caller_leg, keying_leg, extension, true) != 0;
    };
    app_hooks.park_user_call = park_user_call;
    app_hooks.find_held_leg = find_held_leg_of_extension;
    app_hooks.intercept_call = intercept_call;
    app_hooks.conference_join_invited = conference_join_invited;
    app_hooks.conference_join_by_star_code = conference_join_by_star_code;
    app_hooks.mailbox_escape = get_mailbox_escape;
    app_hooks.mailbox_take_call = mailbox_take_call;
    app_hooks.mwi_summary_body = mwi_summary_body;
    app_hooks.mail_last_call_record = mail_last_call_record;
    app_hooks.send_mwi = send_mwi;
    app_hooks.send_extended_mwi = send_extended_mwi;
    app_hooks.send_event_to_subscribers = send_event_to_subscribers;
    app_hooks.check_auto_callbacks = check_auto_callbacks;
    app_hooks.delete_message = delete_message;
    app_hooks.add_timed_call = add_timed_call;
    app_hooks.remove_timed_calls = remove_timed_calls;
    app_hooks.post_state_change = post_state_change;
    app_hooks.agent_login_all = agent_login_all;
    app_hooks.agent_logout_all = agent_logout_all;
    app_hooks.agent_login = agent_login;
    app_hooks.agent_logout = agent_logout;
    app_hooks.acd_outbound_list = [](int call_object, int group, int agent) {
        acd_cobj view(call_object, 0);
        acd_start_outbound_call(view, group, agent, true);
    };
}

void fill_call_hooks() {
    call_hooks.write_cdr = write_cdr;
    call_hooks.expire_cdr_rows = expire_cdr_rows;
    call_hooks.charge_credit = charge_credit;
    call_hooks.credit_covers = credit_covers;
    call_hooks.add_decimal_amounts = add_decimal_amounts;
    call_hooks.aoc_d_body = aoc_d_body;
    call_hooks.seize_co_line = seize_incoming_co_line;
    call_hooks.expire_co_line = expire_co_line;
    call_hooks.starcode_execute = starcode_execute;
    call_hooks.intercom_call = attendant_intercom_call;
    call_hooks.call_cell_phones = attendant_call_cell_phones;
    call_hooks.ringing_response_code = ringing_response_code;
    call_hooks.mailbox_prefix_target = mailbox_prefix_target;
    call_hooks.set_call_diversion = set_call_diversion;
    call_hooks.acd_timing_ended = acd_timing_ended;
    call_hooks.is_acd_agent = is_acd_agent;
    call_hooks.start_next_recorded_page = start_next_recorded_page;
    call_hooks.allocate_message = allocate_message;
    call_hooks.create_message = create_message;
    call_hooks.make_leg_content = make_leg_content;
    call_hooks.post_state_change = post_state_change;
    call_hooks.directed_pickup = directed_pickup;
    call_hooks.group_pickup = group_pickup;
    call_hooks.find_parked_call = [](int caller, int, const str& rest) { return find_parked_call(caller, rest); };
    call_hooks.park_user_call = [](int extension, int leg, const str& orbit) {
        return park_user_call(extension, leg, orbit) != 0;
    };
    call_hooks.uri_to_dial_string = uri_to_dial_string;
    call_hooks.service_flag_on = service_flag_on;
    call_hooks.record_calls_sample = static_cast<void (*)(const str&, uint64_t, int, int)>(record_key_sample);
}

// The mails of the daily jobs.
void fill_midnight_mail() {
    midnight_mail.domain_cdr = send_cdr_report_email;
    midnight_mail.domain_status = send_domain_status_email;
    midnight_mail.user_cdr = send_user_cdr_email;
    midnight_mail.extension_status = send_extension_status_email;
}

// What the mail templates ask of the applications, the pages and the
// server.
void fill_email_hooks() {
    email_hooks.mb_timeout = get_mb_timeout;
    email_hooks.mailbox_counts = mailbox_counts;
    email_hooks.delete_mailed_message = delete_mailed_message;
    email_hooks.cfn_timeout = get_cfn_timeout;
    email_hooks.mailbox_enabled = mailbox_enabled;
    email_hooks.acd_statistics_report = [](int account, std::map<str, str>& variables, bool previous_day,
                                           bool call_rows) {
        acd_statistics_report(account, variables, previous_day, call_rows);
    };
    email_hooks.max_of_key_graph = max_of_key_graph;
    email_hooks.max_of_registration_graph = max_of_registration_graph;
    email_hooks.performance = [](performance_figures& f) {
        f.uptime_seconds = rtimestamp::current().seconds_since(start_time);
        f.calls_ended_connected = calls_ended_answered;
        f.calls_ended_unconnected = calls_ended_unanswered;
        f.audio_stat = get_audio_stat();
        f.pac_sessions = console_login_count();
        f.http_sessions = http_session_count();
        f.sip_threads = sip_thread_size();
        f.http_threads = http_thread_count();
    };
}

// The mails of the mailbox, the calls to the owner's cell phones, the
// message-waiting buttons, the web console's view and what the
// extension-information document asks of the attendant.
void fill_voicemail_hooks() {
    voicemail_hooks.send_voicemail_email = send_voicemail_email;
    voicemail_hooks.refresh_mwi_lamps = refresh_mwi_buttons;
    voicemail_hooks.send_mailbox_full_email = send_mailbox_full_email;
    voicemail_hooks.start_cell_phone_mwi = start_cell_phone_mwi;
    voicemail_hooks.cfn_timeout = get_cfn_timeout;
    voicemail_hooks.account_state_xml = account_state_xml;
    voicemail_hooks.web_console_update = console_mailbox_changed;
}

// What the call control tells of a file it wrote (a recording or a
// message); its other observers are the tests'.
void fill_call_observers() { call_observers.written_file = handle_written_file; }

// The conference mixer's feeds into the media engine's leg frame queues.
void fill_confmix_hooks() { install_media_engine(); }

// What the network layer hands up: the SIP stack's packets that waited for
// a query, and the reports of blocked addresses.
void fill_net_hooks() {
    net_hooks.report_block = report_blacklist;
    net_hooks.route_pending_packet = route_pending_packet;
}

// The consumers of each event the lower layers tell, in the order they
// hear it: a change of dnd reaches the buttons, the feature events, the
// agent groups, CSTA and the consoles in this order.
void fill_listeners() {
    account_setting_listeners.clear();
    account_setting_listeners.add(buttons_setting_changed);
    account_setting_listeners.add(feature_events_setting_changed);
    account_setting_listeners.add(acd_setting_changed);
    account_setting_listeners.add(csta_setting_changed);
    account_setting_listeners.add(console_setting_changed);
    account_setting_listeners.add(mwi_setting_changed);
    account_setting_listeners.add(status_mail_setting_changed);
    // A written wake-up time replaces the timed call; agent_login logs the
    // agent into or out of his groups.
    extension_command_listeners.clear();
    extension_command_listeners.add(wakeup_setting_command);
    extension_command_listeners.add(agent_login_command);
    // A leg's state reaches CSTA, the consoles and then the TAPI line.
    leg_listeners.clear();
    leg_listeners.add(csta_leg_changed);
    leg_listeners.add(console_leg_changed);
    leg_listeners.add(tapi_leg_changed);
    // A call's change of an account's state reaches its watchers.
    account_state_listeners.clear();
    account_state_listeners.add([](int account) { notify_account_state(account, 0); });
    // A new registration row reaches the day graph, CSTA and the consoles;
    // a device gone, CSTA and the consoles.
    registration_listeners.clear();
    registration_listeners.add(sample_registrations);
    registration_listeners.add(csta_registration_changed);
    registration_listeners.add(console_registration_changed);
}

// Every form action of the pages, each declared beside its run function;
// the dispatcher tests them by their order, not by this list's.
void register_form_actions() {
    clear_form_actions();
    const form_action* const actions[] = {
        // maintenance_actions
        &save_action,
        &savetar_action,
        &savepnp_action,
        &approvephone_action,
        &importcert_action,
        &restart_action,
        &shutdown_action,
        &pbxstop_action,
        &pbxrestart_action,
        &upgradepbx_action,
        &restartsysservice_action,
        &swupdate_action,
        &restore_action,
        &upload_action,
        &dump_action,
        &quickdump_action,
        &getconfig_action,
        &clear_wavcache_action,
        &clear_callport_action,
        &write_file_action,
        &deletecert_action,
        &addreg_action,
        &clearlog_action,
        &testemail_action,
        &addaccess_action,
        &da_action,
        // domain_actions
        &adddomain_action,
        &templates_action,
        &translation_action,
        &editdomainname_action,
        &editdomain_action,
        &domaindel_action,
        &gotodomain_action,
        &domainedit_action,
        &send_cdr_action,
        // audio_uploads
        &savemoh_action,
        &newmoh_action,
        &editmoh_action,
        &saveaudio_action,
        &deletemoh_action,
        &deleteaudio_action,
        // trunk_actions
        &adddialplan_action,
        &addtrunk_action,
        &setrates_action,
        &deletetrunk_action,
        &savedial_action,
        &savetrunk_action,
        &trunkdel_action,
        &trunkreg_action,
        &dialplanedit_action,
        &dialplandel_action,
        &dialentrydel_action,
        // profile_actions
        &addbutton_action,
        &savebutton_action,
        &editbutton_action,
        &bd_action,
        &bc_action,
        // conference_actions
        &addconf_action,
        &delete_conf_action,
        &sched_conf_action,
        &load_conf_action,
        &delete_call_action,
        // address_book_actions
        &searchadrbook_action,
        &addadrbook_action,
        &loadadrbook_action,
        &adrbookdel_action,
        &delete_address_action,
        &white_list_action,
        &black_list_action,
        // account_actions
        &deletewav_action,
        &deletepic_action,
        &editaccount_action,
        &bulkupdate_action,
        &editfiles_action,
        &addacc_action,
        &sendim_action,
        &clearreg_action,
        &welcome_action,
        &checksync_action,
        &sq_action,
        &msgdel_action,
        &addob_action,
        // capture_actions
        &start_pcap_action,
        &stop_pcap_action,
        // message_actions
        &pagedel_action,
        // selection_actions
        &delete_selected_action,
        &reboot_selected_action,
        &disable_selected_action,
        &enable_selected_action,
        &delete_trunks_action,
        &disable_trunks_action,
        &enable_trunks_action,
        &clear_reg_action,
        &remove_cellphone_action,
        &remove_email_action,
        &remove_mac_action,
        &delete_voicemail_action,
        &delete_recording_action,
        &delete_outbound_action,
        &reset_outbound_action,
        &delete_dialplan_action,
        &delete_domain_action,
        &acc_action_action,
        // recording_state
        &rec_action,
    };
    for (const form_action* action : actions) register_form_action(*action);
}

void install_bus_handlers() {
    // The server side's handlers.
    install_port_policy_handlers();
    install_port_setup_handlers();
    install_port_timer_handlers();
    install_port_start_handlers();
    install_port_event_handlers();
    install_port_notify_handlers();
    install_port_recording_handlers();
    install_playback_handlers();
    install_media_routing_handlers();
    install_registration_message_handlers();
    install_registration_password_handler();
    install_registration_notify_handler();
    install_trunk_message_handlers();
    install_server_reset_handlers();
    // The control side's handlers.
    install_dialog_policy_handlers();
    install_dialog_setup_handlers();
    install_dialog_response_handlers();
    install_dialog_start_handlers();
    install_dialog_event_handlers();
    install_recording_handlers();
    install_registration_decision_handlers();
    install_message_message_handlers();
    install_trunk_status_message_handlers();
    install_admin_message_handlers();
}

}  // namespace

void (*after_install_hooks)() = nullptr;

std::vector<str> install_hooks() {
    clear_refused_registrations();
    fill_db_hooks();
    fill_registrar_hooks();
    fill_routing_hooks();
    fill_presence_hooks();
    fill_sip_hooks();
    fill_call_hooks();
    register_call_apps();
    fill_app_hooks();
    fill_listeners();
    fill_midnight_mail();
    fill_email_hooks();
    fill_voicemail_hooks();
    fill_call_observers();
    fill_web_routes();
    fill_system_info_hooks();
    fill_pnp_hooks();
    fill_download_sources();
    register_form_actions();
    fill_ajax_responders();
    fill_net_hooks();
    fill_confmix_hooks();
    install_bus_handlers();
    if (after_install_hooks) after_install_hooks();
    std::vector<str> faults = refused_registrations();
    clear_refused_registrations();
#ifndef NDEBUG
    // An entry some layer calls and the wiring left empty: a built part
    // that would silently do nothing.
    for (const str& entry : unfilled_hook_entries()) faults.push_back(entry);
#endif
    return faults;
}
