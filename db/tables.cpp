// The table objects with their catalogue (columns in declaration order and
// index flags), the start-up and background loads, the clearing before a
// restore and the look-up by name. Control side; it never hands a caller a
// table it did not name exactly, nor a certificate's private key.
#include "db/tables.h"
#include "db/secret_columns.h"

#include <sys/stat.h>

#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "settings/settings_registry.h"

// Created in this order during program initialisation.
db_table domains(true);
db_table domain_alias(true);
db_table users(true);
db_table user_alias(true);
db_table extensions(true);
db_table login(true);
db_table macs(false);
db_table cells(false);
db_table attendants(true);
db_table autocallback(false);
db_table callingcards(true);
db_table hunts(true);
db_table hoots(true);
db_table srvflags(true);
db_table ivrnodes(true);
db_table acds(true);
db_table conferences(true);
db_table orbits(true);
db_table schedules(true);
db_table wipers(true);
db_table registrations(true);
db_table regidx(false);
db_table dial_plan(true);
db_table dial_plan_entry(true);
db_table cobjs(false);
db_table legs(false);
db_table messages(true);
db_table adrbook(true);
db_table trunks(true);
db_table rates(true);
db_table cdrt(true);
db_table cdre(true);
db_table cdri(true);
db_table colines(true);
db_table lamps(false);
db_table mohs(true);
db_table audiofiles(true);
db_table button_lists(true);
db_table buttons(true);
db_table pnp_parms(true);
db_table accesslist(true);
db_table webpages(true);
db_table certificates(true);
db_table outbounds(true);
db_table unknown_table(true);

namespace {

struct column_def {
    const char* name;
    bool indexed;
};

const column_def domains_columns[] = {
    {"name", true},
    {"display", false},
    {"cfn_timeout", false},
    {"mb_timeout", false},
    {"mb_size", false},
    {"mb_pinsize", false},
    {"mb_enter_pin", false},
    {"trust_callerid", false},
    {"disa_cid", false},
    {"mb_prefix", false},
    {"max_mb_duration", false},
    {"code_park", false},
    {"code_retrieve", false},
    {"code_pickup", false},
    {"code_connect", false},
    {"code_return", false},
    {"code_redial", false},
    {"code_cfr", false},
    {"code_cfaa", false},
    {"code_cfae", false},
    {"code_cfad", false},
    {"code_cfbe", false},
    {"code_cfbd", false},
    {"code_cfne", false},
    {"code_cfnd", false},
    {"code_bcide", false},
    {"code_bcidd", false},
    {"code_banoe", false},
    {"code_banod", false},
    {"code_dnde", false},
    {"code_dndd", false},
    {"code_agent_login", false},
    {"code_agent_logout", false},
    {"code_clrvm", false},
    {"code_intercom", false},
    {"code_govm", false},
    {"code_rec", false},
    {"code_transfer", false},
    {"code_conf", false},
    {"code_trace", false},
    {"code_vme", false},
    {"code_vmd", false},
    {"code_barge", false},
    {"code_listen", false},
    {"code_teach", false},
    {"code_white", false},
    {"code_black", false},
    {"code_page", false},
    {"code_seize", false},
    {"code_unseize", false},
    {"code_readvm", false},
    {"code_callcell", false},
    {"code_wakeup", false},
    {"code_credit", false},
    {"code_cleanup", false},
    {"code_c1", false},
    {"code_c2", false},
    {"code_cm", false},
    {"email_from", false},
    {"email_user", false},
    {"email_pass", false},
    {"email_smtp", false},
    {"email_starttls", false},
    {"email_cdr", false},
    {"default_dialplan", false},
    {"max_accounts", false},
    {"max_extensions", false},
    {"max_calls", false},
    {"mailbox_escape", false},
    {"record_annoucement", false},
    {"lang_audio", false},
    {"lang_tones", false},
    {"moh", false},
    {"tz", false},
    {"dp", false},
    {"country_code", false},
    {"area_code", false},
    {"lang_web", false},
    {"voicemail", false},
    {"from_style", false},
    {"to_style", false},
    {"canon", false},
    {"park_reminder", false},
    {"e911", false},
    {"rec_hunt", false},
    {"rec_acd", false},
    {"rec_extension", false},
    {"rec_internal", false},
    {"rec_external", false},
    {"rec_911", false},
    {"reset_dnd", false},
    {"reset_hot", false},
    {"reset_block_cid", false},
    {"camp_enabled", false},
    {"last_cmc", false},
    {"mailbox_call", false},
    {"record_start", false},
    {"record_end", false},
    {"park_call", false},
    {"end_call", false},
    {"prov_user", false},
    {"prov_pass", false},
    {"prov_pin", false},
    {"charge_beep", false},
    {"cdr_adr", false},
    {"ani", false},
    {"max_regs", false},
    {"credit", false},
    {"seven_digits", false},
    {"email_dom_black_call", false},
    {"rb", false},
    {"cmcmode", false},
    {"hide_user_alias", false},
    {"acct_list_size", false},
    {"hyper_link", false},
    {"play_envelope", false},
    {"midnight_logout", false},
    {"welcome_email", false},
    {"delete_alias", false},
    {"rec_message", false},
    {"urc", false},
    {"display_format", false},
    {"mb_fail_count", false},
    {"code_ob", false},
    {"cdr_as_att", false},
    {"smart_blind", false},
    {"extn_pai", false},
};
const column_def domain_alias_columns[] = {
    {"domain", true},
    {"name", false},
};
const column_def users_columns[] = {
    {"alias", false},
    {"domain", true},
    {"type", true},
    {"id", true},
    {"disabled", false},
    {"dialog_state", false},
    {"dialog_version", false},
    {"dialog_subscribe", false},
    {"dial_plan", false},
    {"param1", false},
    {"param2", false},
    {"param3", false},
    {"epid", true},
    {"ani", false},
    {"email_cdr", false},
    {"credit", false},
    {"rf", false},
    {"cdr_time", false},
    {"max_cdrs", false},
    {"max_call_duration", false},
};
const column_def user_alias_columns[] = {
    {"user", true},
    {"domain", true},
    {"name", false},
    {"display", false},
};
const column_def extensions_columns[] = {
    {"password", false},
    {"web_pass", false},
    {"admin", false},
    {"dial_plan", false},
    {"first_name", false},
    {"display_name", false},
    {"auth_adr", false},
    {"mb_enable", false},
    {"mb_timeout", false},
    {"mb_pin", false},
    {"mb_size", false},
    {"email_address", false},
    {"email_vmail", false},
    {"vmail_option", false},
    {"email_missed", false},
    {"email_mb_full", false},
    {"email_all", false},
    {"email_status", false},
    {"email_black_call", false},
    {"block_cid", false},
    {"anonymous", false},
    {"cfr", true},
    {"cfa", false},
    {"cfb", false},
    {"cfn", false},
    {"cfn_timeout", false},
    {"cfd", false},
    {"dnd", false},
    {"vm_indicator", false},
    {"ua_type", false},
    {"mwi", false},
    {"name_use", false},
    {"personal", false},
    {"personal_greetings", false},
    {"call_return", false},
    {"call_redial", false},
    {"callback", false},
    {"mac", true},
    {"mailbox_access", false},
    {"barge", false},
    {"listen", false},
    {"teach", false},
    {"disturb", false},
    {"picom", false},
    {"pcall", false},
    {"pcc", false},
    {"predir", false},
    {"cleanup", false},
    {"log_register", false},
    {"rec_extension", false},
    {"rec_internal", false},
    {"rec_external", false},
    {"rec_911", false},
    {"avail", false},
    {"tz", false},
    {"lang_web", false},
    {"lang_audio", false},
    {"buddies", false},
    {"presence", false},
    {"lines", false},
    {"cw", false},
    {"cell_dis", false},
    {"cell_mwi", false},
    {"cell_time", false},
    {"cell_night", false},
    {"cell_hunt", false},
    {"cell_acd", false},
    {"cell_conn", false},
    {"cell_c2d", false},
    {"hours_mon", false},
    {"hours_tue", false},
    {"hours_wed", false},
    {"hours_thu", false},
    {"hours_fri", false},
    {"hours_sat", false},
    {"hours_sun", false},
    {"hours_holiday", false},
    {"picture", false},
    {"tagline", false},
    {"codecs", false},
    {"mailbox_escape", false},
    {"profile", false},
    {"orbits", false},
    {"pickups", false},
    {"active_calls", false},
    {"edest", false},
    {"eani", false},
    {"wakeup", false},
    {"showacd", false},
    {"pacusers", false},
    {"max_regs", false},
    {"adrbook_pref", false},
    {"include_local", false},
    {"position", false},
    {"show_wac", false},
    {"no_vpa", false},
    {"video_url", false},
    {"evx", false},
    {"evy", false},
    {"door_url", false},
    {"use_acd_dp", false},
    {"num_acds", false},
    {"wakeup_fail_email", false},
    {"mailbox_group", false},
    // The extensions that may open a door intercom (empty: every extension
    // of its domain); new columns go last so the others keep their numbers.
    {"door_users", false},
    // The devices of its domain whose calls and settings the extension's
    // CTI sessions may control besides its own (a permission list; empty:
    // none), granted by the administrator.
    {"csta_control", false},
};
const column_def login_columns[] = {
    {"e", true}, {"g", true}, {"s", false}, {"n", false}, {"r", false},
};
const column_def macs_columns[] = {
    {"adr", true},
    {"user", true},
};
const column_def cells_columns[] = {
    {"number", true},
    {"user", true},
};
const column_def attendants_columns[] = {
    {"excluded", false},     {"wavfile", false},     {"wf1", false},         {"wf2", false},
    {"wf3", false},          {"wf4", false},         {"wf5", false},         {"wc1", false},
    {"wc2", false},          {"wc3", false},         {"wc4", false},         {"wc5", false},
    {"flag", false},         {"night", false},       {"timeout", false},     {"operator", false},
    {"name_trigger", false}, {"min_digits", false},  {"first_lang", false},  {"second_lang", false},
    {"code_0", false},       {"code_1", false},      {"code_2", false},      {"code_3", false},
    {"code_4", false},       {"code_5", false},      {"code_6", false},      {"code_7", false},
    {"code_8", false},       {"code_9", false},      {"input_0", false},     {"input_1", false},
    {"input_2", false},      {"input_3", false},     {"input_4", false},     {"input_5", false},
    {"input_6", false},      {"input_7", false},     {"input_8", false},     {"input_9", false},
    {"prompt_0", false},     {"prompt_1", false},    {"prompt_2", false},    {"prompt_3", false},
    {"prompt_4", false},     {"prompt_5", false},    {"prompt_6", false},    {"prompt_7", false},
    {"prompt_8", false},     {"prompt_9", false},    {"def_gap", false},     {"gap_0", false},
    {"gap_1", false},        {"gap_2", false},       {"gap_3", false},       {"gap_4", false},
    {"gap_5", false},        {"gap_6", false},       {"gap_7", false},       {"gap_8", false},
    {"gap_9", false},        {"completion", false},  {"record_code", false}, {"record_ext", false},
    {"verify", false},       {"admin", false},       {"hangup", false},      {"display", false},
    {"se", false},           {"sd", false},          {"sl", false},          {"answer_wait", false},
    {"welcome_loop", false}, {"special_key", false}, {"play_def", false},    {"def_file", false},
    {"name_confirm", false},
};
const column_def autocallback_columns[] = {
    {"fuser", false}, {"tuser", false}, {"number", false}, {"ts", false}, {"active", false},
};
const column_def callingcards_columns[] = {
    {"block_cid", false}, {"num_id", false},   {"intern", false},
    {"callback", false},  {"balthres", false}, {"autodial", false},
};
const column_def hunts_columns[] = {
    {"st1_ext", false},     {"st1_dur", false}, {"st2_ext", false},  {"st2_dur", false},
    {"st3_ext", false},     {"st3_dur", false}, {"st4_ext", false},  {"melody", false},
    {"from_header", false}, {"display", false}, {"flag", false},     {"night", false},
    {"rec", false},         {"moh", false},     {"conn_sym", false}, {"ncf", false},
};
const column_def hoots_columns[] = {
    {"ext", false},   {"display", false}, {"perm", false},     {"mode", false},    {"ip", false},
    {"codec", false}, {"record", false},  {"playback", false}, {"wavfile", false},
};
const column_def srvflags_columns[] = {
    {"state", false}, {"last", false}, {"display", false}, {"allow_ext", false}, {"mode", false},
    {"mon", false},   {"tue", false},  {"wed", false},     {"thu", false},       {"fri", false},
    {"sat", false},   {"sun", false},  {"holiday", false}, {"sound", false},
};
const column_def ivrnodes_columns[] = {
    {"wavfile", false},  {"match", false}, {"match_from", false}, {"match_to", false},
    {"soap_uri", false}, {"admin", false}, {"display", false},    {"timeout", false},
    {"mute", false},     {"lang", false},  {"allow", false},
};
const column_def acds_columns[] = {
    {"wavfile0", false},
    {"wavfile1", false},
    {"wavfile2", false},
    {"wavfile3", false},
    {"wavfile4", false},
    {"wavfile5", false},
    {"wavfile6", false},
    {"wavfile7", false},
    {"wavfile8", false},
    {"wavfile9", false},
    {"agents", false},
    {"all_agents", false},
    {"escagents", false},
    {"esctime", false},
    {"gap_time", false},
    {"distribution", false},
    {"recover_time", false},
    {"melody", false},
    {"ecf", false},
    {"ecc", false},
    {"im", false},
    {"timeout", false},
    {"redirect", false},
    {"key0", false},
    {"key1", false},
    {"key2", false},
    {"key3", false},
    {"key4", false},
    {"key5", false},
    {"key6", false},
    {"key7", false},
    {"key8", false},
    {"key9", false},
    {"flag", false},
    {"night", false},
    {"admin", false},
    {"speed_limit", false},
    {"last_state", false},
    {"from_header", false},
    {"display", false},
    {"algorithm", false},
    {"ipos", false},
    {"delay", false},
    {"usage", false},
    {"jump", false},
    {"contyp", false},
    {"wait_time", false},
    {"wait_dest", false},
    {"moh", false},
    {"manager", false},
    {"ringback", false},
    {"add_cmc", false},
    {"add_adr", false},
    {"minstaff", false},
    {"rec", false},
    {"policy", false},
    {"readpos", false},
    {"logout", false},
    {"prio", false},
    {"maxcall", false},
    {"multicall", false},
    {"soap_welcome", false},
    {"primary_logged_out", false},
    {"all_logged_out", false},
    {"all_unregistered", false},
    {"muting", false},
    {"ncf", false},
    {"max_call_action", false},
};
const column_def conferences_columns[] = {
    {"name", false},   {"type", false},  {"pin", true},       {"upin", true},
    {"length", false}, {"intro", false}, {"language", false}, {"moh", false},
};
const column_def orbits_columns[] = {
    {"name", false},
    {"moh", false},
    {"reminder", false},
};
const column_def schedules_columns[] = {
    {"id", true},        {"name", false},          {"upin", true},    {"mpin", true},      {"start", false},
    {"end", false},      {"moderator", true},      {"emails", false}, {"record", false},   {"mod_enter", false},
    {"mod_exit", false}, {"initiate_call", false}, {"status", false}, {"sequence", false},
};
const column_def wipers_columns[] = {
    {"context", true},
    {"name", true},
    {"info", false},
};
const column_def registrations_columns[] = {
    {"domain", false}, {"from", false},     {"to", false},      {"fuser", true},       {"tuser", true},
    {"date", false},   {"ad", false},       {"contact", false}, {"instance", true},    {"callid", true},
    {"event", true},   {"parameter", true}, {"www", false},     {"user_agent", false}, {"adr", false},
    {"state", false},  {"dv", false},       {"buttons", false}, {"velk", false},
};
const column_def regidx_columns[] = {
    {"user", true},
    {"reg", true},
    {"event", false},
};
const column_def dial_plan_columns[] = {
    {"name", false},
    {"domain", true},
    {"global", false},
};
const column_def dial_plan_entry_columns[] = {
    {"id", true},           {"preference", false}, {"trunk", false}, {"pattern", false},
    {"replacement", false}, {"cmc", false},        {"sf", false},    {"dis", false},
};
const column_def cobjs_columns[] = {
    {"id", true},         {"leg", false},  {"from", false},  {"to", false},       {"ss", false},   {"st", false},
    {"dw", false},        {"dr", false},   {"dt", false},    {"hs", false},       {"dh", false},   {"tr", false},
    {"state", false},     {"type", true},  {"is", true},     {"if", false},       {"i1", false},   {"i2", false},
    {"i3", false},        {"i4", false},   {"i5", false},    {"i6", false},       {"i7", false},   {"i8", false},
    {"iu", true},         {"ia", true},    {"domain", true}, {"clip", false},     {"lang", false}, {"history", false},
    {"diversion", false}, {"loop", false}, {"cmc", false},   {"priority", false}, {"tp", false},   {"cdrid", false},
    {"refer_obj", false},
};
const column_def legs_columns[] = {
    {"ref", true},     {"id", true},       {"cid", true},       {"ext", true},     {"trunk", true},
    {"reg", false},    {"inbound", false}, {"from", false},     {"to", false},     {"state", false},
    {"start", false},  {"connect", false}, {"stamp", false},    {"party", false},  {"cu", false},
    {"cr", false},     {"cp", false},      {"cd", false},       {"cc", false},     {"sec", false},
    {"codec", false},  {"tap", false},     {"listener", false}, {"source", false}, {"rec", false},
    {"rm", false},     {"pic", false},     {"prio", false},     {"stat", false},   {"tapi", false},
    {"number", false}, {"reason", false},  {"redirect", false},
};
const column_def messages_columns[] = {
    {"user", true},    {"from", false}, {"to", false},      {"start", true},   {"duration", false}, {"new", false},
    {"urgent", false}, {"type", false}, {"filename", true}, {"comment", true}, {"callid", true},
};
const column_def adrbook_columns[] = {
    {"domain", true}, {"user", true},     {"number", true},          {"first", false},
    {"name", false},  {"speed", true},    {"display_number", false}, {"type", false},
    {"cmc", true},    {"comment", false}, {"expires", true},         {"agent", false},
};
const column_def trunks_columns[] = {
    {"name", false},
    {"type", false},
    {"to", false},
    {"domain", true},
    {"uuid", false},
    {"dir", false},
    {"dis", false},
    {"global", false},
    {"reg_display", false},
    {"reg_account", false},
    {"reg_registrar", false},
    {"reg_keep", false},
    {"reg_user", false},
    {"reg_pass", false},
    {"require", false},
    {"icid", false},
    {"bcp", false},
    {"outbound_proxy", false},
    {"remote_party", false},
    {"dial_extension", false},
    {"prefix", false},
    {"status", false},
    {"minor", false},
    {"trusted", false},
    {"redirect", false},
    {"rfcrtp", false},
    {"use_uuid", false},
    {"ring180", false},
    {"failover", false},
    {"privacy", false},
    {"glob", false},
    {"request_timeout", false},
    {"codecs", false},
    {"codec_lock", false},
    {"expires", false},
    {"send_email", false},
    {"from_user", false},
    {"tel", false},
    {"analog", false},
    {"prack", false},
    {"use_epid", false},
    {"dtmf", false},
    {"cur", false},
    {"aadr", false},
    {"interoffice", false},
    {"dialplan", false},
    {"dtmf_mode", false},
    {"hru", false},
    {"hf", false},
    {"ht", false},
    {"hpai", false},
    {"hppi", false},
    {"hrpi", false},
    {"hpr", false},
    {"hcv", false},
    {"ignore_18x_sdp", false},
    {"cid_update", false},
    {"user_defined_hdr", false},
    {"hd", false},
    {"cobusy", false},
    {"line", false},
};
const column_def rates_columns[] = {
    {"trunk", true}, {"name", false}, {"prefix", true}, {"price", false}, {"period", false}, {"upfront", false},
};
const column_def cdrt_columns[] = {
    {"cid", false}, {"f", false},   {"t", false}, {"o", false}, {"r", false},  {"l", true},    {"i", true},
    {"u", false},   {"d", true},    {"s", false}, {"c", false}, {"e", false},  {"p", false},   {"vq", false},
    {"cmc", false}, {"rec", false}, {"y", false}, {"x", false}, {"tc", false}, {"mos", false},
};
const column_def cdre_columns[] = {
    {"cid", false}, {"i", true},   {"f", false},   {"t", false},   {"o", false}, {"u", true},
    {"r", false},   {"d", false},  {"s", false},   {"c", false},   {"e", false}, {"p", false},
    {"vq", false},  {"ct", false}, {"cmc", false}, {"rec", false}, {"y", false}, {"xc", false},
};
const column_def cdri_columns[] = {
    {"cid", false}, {"y", false},  {"u", true},   {"e", true},  {"f", false},
    {"t", false},   {"d", true},   {"l", false},  {"s", false}, {"di", false},
    {"dr", false},  {"dt", false}, {"dh", false}, {"r", false}, {"ic", false},
};
const column_def colines_columns[] = {
    {"trunk", true}, {"type", false}, {"leg", true}, {"user", true}, {"ts", false}, {"on", false},
    {"ov", false},   {"oh", false},   {"in", false}, {"iv", false},  {"ih", false},
};
const column_def lamps_columns[] = {
    {"user", true}, {"state", false}, {"from", false}, {"to", false}, {"number", false},
};
const column_def mohs_columns[] = {
    {"name", false}, {"type", false}, {"file", false}, {"string", false}, {"domain", false},
};
const column_def audiofiles_columns[] = {
    {"name", false}, {"atype", false}, {"desc", false}, {"domain", false}, {"date", false}, {"who", false},
};
const column_def button_lists_columns[] = {
    {"name", false},
    {"domain", true},
    {"user", true},
};
const column_def buttons_columns[] = {
    {"profile", true}, {"number", true}, {"type", false}, {"parameter", false},
    {"user", true},    {"line", true},   {"label", true},
};
const column_def pnp_parms_columns[] = {
    {"name", true}, {"value", false}, {"active", false}, {"display", false}, {"vendor", false},
};
const column_def accesslist_columns[] = {
    {"adr", false},    {"mask", false},    {"type", false},    {"reason", false},
    {"expires", true}, {"comment", false}, {"account", false},
};
const column_def webpages_columns[] = {
    {"name", true}, {"domain", false}, {"user", false}, {"content", false}, {"timestamp", false}, {"editor", false},
};
const column_def certificates_columns[] = {
    {"private", false},
    {"public", false},
    {"subject", true},
    {"type", false},
};
const column_def outbounds_columns[] = {
    {"number", false},
    {"status", false},
    {"time", false},
    {"user", true},
};

struct table_def {
    db_table* table;
    const char* name;
    const column_def* columns;
    int column_count;
};

#define TABLE_DEF(t) \
    { &t, #t, t##_columns, static_cast<int>(sizeof(t##_columns) / sizeof(column_def)) }

// Every table in creation order.
const table_def catalogue[] = {
    TABLE_DEF(domains),       TABLE_DEF(domain_alias), TABLE_DEF(users),        TABLE_DEF(user_alias),
    TABLE_DEF(extensions),    TABLE_DEF(login),        TABLE_DEF(macs),         TABLE_DEF(cells),
    TABLE_DEF(attendants),    TABLE_DEF(autocallback), TABLE_DEF(callingcards), TABLE_DEF(hunts),
    TABLE_DEF(hoots),         TABLE_DEF(srvflags),     TABLE_DEF(ivrnodes),     TABLE_DEF(acds),
    TABLE_DEF(conferences),   TABLE_DEF(orbits),       TABLE_DEF(schedules),    TABLE_DEF(wipers),
    TABLE_DEF(registrations), TABLE_DEF(regidx),       TABLE_DEF(dial_plan),    TABLE_DEF(dial_plan_entry),
    TABLE_DEF(cobjs),         TABLE_DEF(legs),         TABLE_DEF(messages),     TABLE_DEF(adrbook),
    TABLE_DEF(trunks),        TABLE_DEF(rates),        TABLE_DEF(cdrt),         TABLE_DEF(cdre),
    TABLE_DEF(cdri),          TABLE_DEF(colines),      TABLE_DEF(lamps),        TABLE_DEF(mohs),
    TABLE_DEF(audiofiles),    TABLE_DEF(button_lists), TABLE_DEF(buttons),      TABLE_DEF(pnp_parms),
    TABLE_DEF(accesslist),    TABLE_DEF(webpages),     TABLE_DEF(certificates), TABLE_DEF(outbounds),
};
#undef TABLE_DEF

// Gives every table its name right after the tables are constructed.
struct table_naming {
    table_naming() {
        for (const table_def& d : catalogue) d.table->name = str(d.name);
        // Every request of a phone looks its account up by domain and name:
        // without this, each look-up walks every alias of the domain.
        user_alias.add_lookup_index(str("name"));
        // Every hang-up asks which legs listened in on the ended one: without
        // this, each asks every leg of every running call.
        legs.add_lookup_index(str("listener"));
        // Every state change of a call counts its extensions' connected
        // legs: without this, each count walks all legs of the extension.
        legs.keep_filled_count(str("ext"), str("connect"));
        // A phone's registration leaves these empty (only subscriptions and
        // phones that name their instance fill them): three index entries
        // for each registration that no look-up of the registrar reads.
        for (const char* column : {"instance", "event", "parameter"})
            registrations.leave_empty_cells_unindexed(str(column));
    }
} naming;

const table_def* def_of(const db_table& table) {
    for (const table_def& d : catalogue)
        if (d.table == &table) return &d;
    return nullptr;
}

void log_text(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

void declare(db_table& table) {
    const table_def* d = def_of(table);
    if (!d) return;
    for (int i = 0; i < d->column_count; i++) table.add_column(str(d->columns[i].name), d->columns[i].indexed, true);
}

void declare_and_load(db_table& table) {
    declare(table);
    table.read_table(str(def_of(table)->name), 0, 0);
}

// ---- the background tables ----------------------------------------------------

db_table* const background_tables[] = {&cdrt, &cdre, &cdri, &rates, &adrbook, &outbounds};
constexpr int background_count = sizeof(background_tables) / sizeof(background_tables[0]);
bool background_pending[background_count];
bool background_loaded[background_count];

int background_slot(const db_table& table) {
    for (int i = 0; i < background_count; i++)
        if (background_tables[i] == &table) return i;
    return -1;
}

// The highest row number among the table directory's row files; 0 for none.
int highest_row_file(const str& directory) {
    str listing = list_directory(directory, false);
    int highest = 0;
    while (!listing.empty()) {
        str file = listing.cut_line();
        str part = file.field(0, '.');
        if (part.empty() || part.length() > 10 || file != part + str(".xml")) continue;
        long long value = 0;
        bool digits = true;
        for (int i = 0; i < part.length(); i++) {
            int c = part.at(i);
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (digits && value > highest && value <= db_table::max_row) highest = static_cast<int>(value);
    }
    return highest;
}

// Numbers new rows above every row the table's directory holds and refuses
// writes to rows not in memory, until finish_background_load.
void hold_until_loaded(db_table& table) {
    int slot = background_slot(table);
    if (slot < 0) return;
    if (!table.read_next_id()) {
        int highest = highest_row_file(table.name);
        table.next_id = highest < db_table::max_row ? highest + 1 : db_table::max_row;
    }
    // Rows already made in memory keep their numbers too.
    if (!table.rows.empty()) {
        int last = table.rows.rbegin()->first;
        if (last >= table.next_id && last < db_table::max_row) table.next_id = last + 1;
    }
    table.create_on_set = false;
    background_pending[slot] = true;
}

// Writes what was made since the declaration, then reads the directory.
void finish_background_load(db_table& table, int pause, int interval) {
    int slot = background_slot(table);
    if (slot >= 0 && background_pending[slot]) {
        std::vector<int> made;
        for (const auto& r : table.rows)
            if (r.second.dirty) made.push_back(r.first);
        for (int row : made) table.write_row(row, false);
    }
    table.read_table(str(def_of(table)->name), pause, interval);
    table.create_on_set = true;
    if (slot >= 0) {
        background_pending[slot] = false;
        background_loaded[slot] = true;
    }
}

// ---- names ----------------------------------------------------------------------

bool name_in(const str& name, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (name.equals(names[i])) return true;
    return false;
}

// The tables reachable by name from outside.
const char* const outside_names[] = {
    "domains",         "domain_alias", "users",        "user_alias", "registrations", "regidx",       "dial_plan",
    "dial_plan_entry", "extensions",   "login",        "attendants", "callingcards",  "autocallback", "trunks",
    "hunts",           "hoots",        "srvflags",     "ivrnodes",   "acds",          "conferences",  "orbits",
    "schedules",       "wipers",       "adrbook",      "cobjs",      "cdri",          "messages",     "colines",
    "lamps",           "mohs",         "button_lists", "buttons",    "pnp_parms",     "accesslist",   "macs",
    "cells",           "rates",        "cdrt",         "cdre",       "certificates",  "legs",         "outbounds",
};
constexpr int outside_count = sizeof(outside_names) / sizeof(outside_names[0]);

const char* const domain_level_names[] = {
    "domains",      "domain_alias", "users",     "user_alias",      "extensions",    "attendants",  "callingcards",
    "hunts",        "hoots",        "srvflags",  "ivrnodes",        "acds",          "conferences", "orbits",
    "colines",      "schedules",    "dial_plan", "dial_plan_entry", "trunks",        "rates",       "mohs",
    "button_lists", "buttons",      "messages",  "adrbook",         "registrations", "login",       "cdrt",
    "cdre",         "cdri",         "outbounds",
};

const char* const user_level_names[] = {
    "users",    "user_alias",    "extensions",  "attendants", "callingcards", "hunts",        "hoots",     "srvflags",
    "ivrnodes", "acds",          "conferences", "orbits",     "schedules",    "button_lists", "buttons",   "messages",
    "adrbook",  "registrations", "login",       "cdrt",       "cdre",         "cdri",         "outbounds",
};

const char* const credential_columns[] = {
    "password", "web_pass", "mb_pin", "reg_pass", "prov_pass", "prov_pin", "email_pass", "pin", "upin", "mpin",
};

template <int n>
bool name_in(const str& name, const char* const (&names)[n]) {
    return name_in(name, names, n);
}

// Restricts the root directory to the process's own user: the row files and
// the settings file under it hold passwords, PINs and private keys.
void secure_root_directory() {
    if (chmod(".", 0700) != 0) log_text(1, str("Could not restrict the permissions of the root directory"));
}

}  // namespace

// ---- declaring and loading --------------------------------------------------

void load_tables() {
    secure_root_directory();
    for (db_table* t : {&domains,   &domain_alias, &users,         &user_alias,   &extensions,   &login,
                        &macs,      &cells,        &attendants,    &autocallback, &callingcards, &hunts,
                        &hoots,     &srvflags,     &ivrnodes,      &acds,         &conferences,  &orbits,
                        &schedules, &wipers,       &registrations, &regidx,       &dial_plan,    &dial_plan_entry})
        declare_and_load(*t);

    // Set both ways: a reload after a restore follows the restored settings.
    cobjs.disable_create_on_set();
    cobjs.set_persistent(ctrl_read_registry(setting::write_cobjs_to_fs).equals("true"));
    declare_and_load(cobjs);
    legs.disable_create_on_set();
    legs.set_persistent(ctrl_read_registry(setting::write_legs_to_fs).equals("true"));
    declare_and_load(legs);

    adrbook.set_binary();
    declare(adrbook);
    // After a restore the address book was loaded long ago and its files
    // were replaced: it is read again like the other tables.
    if (background_loaded[background_slot(adrbook)])
        finish_background_load(adrbook, 0, 0);
    else
        hold_until_loaded(adrbook);

    for (db_table* t :
         {&messages, &trunks, &colines, &lamps, &mohs, &audiofiles, &button_lists, &buttons, &pnp_parms, &accesslist})
        declare_and_load(*t);
    webpages.set_binary();
    declare_and_load(webpages);
    declare_and_load(certificates);

    // Again after a restore: the history tables are read anew when they were
    // loaded, or number new rows above the restored files while they wait.
    for (db_table* t : {&cdrt, &cdre, &cdri, &rates, &outbounds}) {
        int slot = background_slot(*t);
        if (background_loaded[slot])
            finish_background_load(*t, 0, 0);
        else if (background_pending[slot])
            hold_until_loaded(*t);
    }
}

void declare_cdr_tables() {
    for (db_table* t : {&cdrt, &cdre, &cdri}) {
        t->set_binary();
        // A record or two at every call's end: their numbering is written
        // once per hundred records, not before each one.
        t->number_in_blocks(100);
        // Each record trimmed makes room for the next: its file is written
        // into again instead of the file system finding a new one.
        t->reuse_removed_files();
        declare(*t);
        hold_until_loaded(*t);
    }
}

void declare_rates_table() {
    declare(rates);
    hold_until_loaded(rates);
}

void declare_outbounds_table() {
    declare(outbounds);
    hold_until_loaded(outbounds);
}

void load_cdr_tables() {
    ctrl_run_mutex.lock("load_cdr_tables", __LINE__);
    for (db_table* t : background_tables) {
        finish_background_load(*t, 10, 100);
        int n = t->size();
        if (n > 0 && log_enabled(log_general, level_event))
            log_add_message(log_general, level_event, str_format("Table %s: Finished reading %d rows", &t->name, n),
                            str::null);
    }
    ctrl_run_mutex.unlock("load_cdr_tables", __LINE__);
}

bool awaits_background_load(const db_table& table) {
    int slot = background_slot(table);
    return slot >= 0 && background_pending[slot];
}

void delete_all_tables() {
    for (db_table* t :
         {&domains,         &domain_alias, &users,        &user_alias,   &extensions,    &login,      &attendants,
          &autocallback,    &callingcards, &hunts,        &hoots,        &srvflags,      &ivrnodes,   &acds,
          &conferences,     &orbits,       &schedules,    &wipers,       &registrations, &regidx,     &dial_plan,
          &dial_plan_entry, &cobjs,        &cdri,         &adrbook,      &messages,      &trunks,     &colines,
          &lamps,           &mohs,         &button_lists, &buttons,      &pnp_parms,     &accesslist, &webpages,
          &rates,           &cdrt,         &cdre,         &certificates, &outbounds}) {
        // A table still waiting for its load has row files that are not in
        // memory; they are read first so that they go too. It keeps waiting,
        // so that the load later reads what the restore writes.
        int slot = background_slot(*t);
        if (slot >= 0 && background_pending[slot]) {
            std::vector<int> made;
            for (const auto& r : t->rows)
                if (r.second.dirty) made.push_back(r.first);
            for (int row : made) t->write_row(row, false);
            t->read_table(t->name, 0, 0);
        }
        t->delete_all();
    }
}

// ---- by name ----------------------------------------------------------------

db_table& table_by_name(const str& name) {
    if (!name.equals("audiofiles")) {
        for (const table_def& d : catalogue)
            if (name.equals(d.name)) return *d.table;
    }
    log_text(0, str_format("Table %s not found", &name));
    return unknown_table;
}

bool is_table_name(const str& name) { return name_in(name, outside_names, outside_count); }

bool is_table_name(const str& name, int level) {
    switch (level) {
    case level_administrator: return is_table_name(name);
    case level_domain: return name_in(name, domain_level_names);
    case level_user:
    case level_console: return name_in(name, user_level_names);
    default: return false;
    }
}

bool is_secret_column(const str& table, const str& column) {
    return (table.equals("certificates") && column.equals("private")) || name_in(column, credential_columns);
}

bool is_readable_column(const str& table, const str& column, int level) {
    // The domain's own row, for its users and consoles: never its passwords.
    if (table.equals("domains") && (level == level_user || level == level_console))
        return !is_secret_column(table, column);
    if (!is_table_name(table, level)) return false;
    if (table.equals("certificates") && column.equals("private")) return false;
    if (level >= level_console && name_in(column, credential_columns)) return false;
    return true;
}
