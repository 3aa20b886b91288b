// Tests of the built-in files: the registry the program carries (every name
// of every group, every file of webfiles/files/ among them with its bytes)
// and the cleaning of comment and section-marker lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store_fixture.h"

using namespace store_test;

namespace {

class embedded_files_test : public store_fixture {};

std::set<std::string> registered_names() {
    std::set<std::string> names;
    for (const auto& entry : embedded_files) names.insert(s(entry.first));
    return names;
}

// The names every group must hold, in the order the groups enter them.
const char* const email_templates_names[] = {
    "email_cdr.htm",       "email_queue.htm",       "email_conference.txt",     "email_confstat.htm",
    "email_extstatus.htm", "email_acd_connect.htm", "email_missed.htm",         "email_performance.htm",
    "email_trace.htm",     "email_welcome.htm",     "email_dom_status.htm",     "email_voicemail.htm",
    "email_mb_full.htm",   "email_black_call.htm",  "email_dom_black_call.htm", "im_queue_status.txt",
    "email_ivr_cdr.htm",   "email_usr_cdr.htm",
};
const char* const user_pages_names[] = {
    "usr_adrbook2.htm",
    "usr_adrbook_edit.htm",
    "usr_adrbook.htm",
    "usr_callog.htm",
    "usr_conf.htm",
    "usr_core_email.htm",
    "usr_core_mailbox.htm",
    "usr_core_redirection.htm",
    "usr_core_settings.htm",
    "usr_email.htm",
    "usr_footer.htm",
    "usr_header.htm",
    "usr_im.htm",
    "usr_index.htm",
    "usr_lists.htm",
    "usr_mailbox.htm",
    "usr_missed.htm",
    "usr_redirection.htm",
    "usr_settings.htm",
    "usr_status.htm",
    "usr_acd.htm",
    "usr_buttons.htm",
    "usr_feature_codes.htm",
    "usr_core_files.htm",
    "usr_core_feature_codes.htm",
    "pac_adrbook_edit.htm",
    "pac_adrbook.htm",
    "pac_cellphone.htm",
    "pac_conference.htm",
    "pac_conf_scripts.js",
    "pac_core_settings.htm",
    "pac_dnd.htm",
    "pac_dnd_scripts.js",
    "pac_footer.htm",
    "pac_im.htm",
    "pac_login.htm",
    "pac_monitor.htm",
    "pac_queue.htm",
    "pac_queue_scripts.js",
    "pac_server_scripts.js",
    "pac_settings.htm",
    "pacstyle.css",
    "pac_extn_db_scripts.js",
    "pac_csta_scripts.js",
    "pac_imrcv_scripts.js",
    "pac_imsend_scripts.js",
    "pac_dragndrop.js",
    "pac_mailbox.htm",
    "pac_missed.htm",
    "pac_remote_call.htm",
    "pac_callog.htm",
    "pac_trunk_edit.htm",
    "pac_trunks.htm",
    "pac_trunks_scripts.js",
    "pac_user.htm",
    "pac_add_account.htm",
    "pac_feature_codes.htm",
    "pac_iphone.htm",
    "pac_adrbook_summary_iphone.htm",
    "pac_adrbook_edit_iphone.htm",
    "pac_adrbook_iphone.htm",
    "usr_monitor.htm",
    "usr_monitor_header.htm",
    "usr_monitor_voicemail.htm",
    "usr_monitor_missed_calls.htm",
    "usr_monitor_footer.htm",
    "usr_recording.htm",
    "wac.htm",
    "monitor/monitor_addressbook.js",
    "monitor/monitor_calls.js",
    "monitor/monitor_style.css",
    "monitor/monitor_cell.js",
    "monitor/monitor_csta_scripts.js",
    "monitor/monitor_dragdrop.js",
    "monitor/monitor_extn_db_scripts.js",
    "monitor/monitor_grid.js",
    "monitor/monitor_main.js",
    "monitor/monitor_prototype.js",
    "monitor/monitor_server_scripts.js",
    "monitor/monitor_util.js",
    "monitor/monitor_extensions.js",
    "monitor/monitor_menu.js",
    "monitor/monitor_conf.js",
    "monitor/monitor_acd.js",
    "monitor/monitor_clean.css",
    "monitor/monitor_data.js",
    "monitor/monitor_wac.js",
    "wac/css/alerts.css",
    "wac/css/contextmenu.css",
    "wac/css/extensions.css",
    "wac/css/framework.css",
    "wac/css/jscrollpane.css",
    "wac/css/reset.css",
    "wac/js/library/jquery.js",
    "wac/js/library/prototype.js",
    "wac/js/library/jquery.color.js",
    "wac/js/plugin/contextmenu.js",
    "wac/js/plugin/draggable.js",
    "wac/js/plugin/jscrollpane.js",
    "wac/js/plugin/ui.js",
    "wac/js/plugin/alerts.js",
    "wac/js/plugin/mousewheel.js",
    "wac/js/plugin/threedots.js",
    "wac/js/plugin/jquery.pulse.js",
    "wac/js/ajax.js",
    "wac/js/corrections.js",
    "wac/js/csta.js",
    "wac/js/data.js",
    "wac/js/display.js",
    "wac/js/dragdrop.js",
    "wac/js/extensions.js",
    "wac/js/framework.js",
    "wac/js/main.js",
    "wac/js/WAC_utils.js",
    "wac/js/XML_responses.js",
};
const char* const domain_pages_names[] = {
    "dom_acclist.htm",
    "dom_accounts.htm",
    "dom_acd2.htm",
    "dom_acd3.htm",
    "dom_acd4.htm",
    "dom_acd.htm",
    "dom_userlist.csv",
    "dom_adrbook_edit.htm",
    "dom_adrbook.htm",
    "dom_att.htm",
    "dom_att2.htm",
    "dom_buttons_edit.htm",
    "dom_buttons.htm",
    "dom_callcard.htm",
    "dom_callog.htm",
    "dom_calls.htm",
    "dom_conf.htm",
    "dom_confroom_status.htm",
    "dom_create_dialplan.htm",
    "dom_create_trunk.htm",
    "dom_dialplan_edit.htm",
    "dom_dialplans.htm",
    "dom_ext2.htm",
    "dom_ext3.htm",
    "dom_ext4.htm",
    "dom_ext5.htm",
    "dom_exte.htm",
    "dom_extb.htm",
    "dom_ext.htm",
    "dom_extm.htm",
    "dom_feature_codes.htm",
    "dom_footer.htm",
    "dom_header.htm",
    "dom_help.htm",
    "dom_hunt.htm",
    "dom_index.htm",
    "dom_ivrnode.htm",
    "dom_logfile.htm",
    "dom_orbit.htm",
    "dom_ptt.htm",
    "dom_settings.htm",
    "dom_srvflag.htm",
    "dom_status.htm",
    "dom_trunk_edit.htm",
    "dom_trunk_graph.htm",
    "dom_trunks.htm",
    "dom_trunk_rates.htm",
    "dom_trunk_header.htm",
    "dom_macadr_list.htm",
    "dom_acd5.htm",
    "dom_account_search.htm",
    "dom_acd6.htm",
    "dom_texts.htm",
    "dom_usr_texts.htm",
    "dom_acd7.htm",
    "dom_hunt1.htm",
    "dom_acd8.htm",
    "dom_colines.htm",
    "dom_bulk_update.htm",
};
const char* const admin_pages_names[] = {
    "reg_appear.htm",
    "reg_callf.htm",
    "reg_callog.htm",
    "reg_calls.htm",
    "reg_certificate.htm",
    "reg_config.htm",
    "reg_configure.htm",
    "reg_audiofiles.htm",
    "reg_create_domain.htm",
    "reg_domains.htm",
    "reg_edit_domain.htm",
    "reg_footer.htm",
    "reg_header.htm",
    "reg_help.htm",
    "reg_index.htm",
    "reg_ip.htm",
    "reg_logfile.htm",
    "reg_logging.htm",
    "reg_moh.htm",
    "reg_pnpparm.htm",
    "reg_ports.htm",
    "reg_settings.htm",
    "reg_status.htm",
    "reg_graph.htm",
    "favicon.ico",
    "remote_call.htm",
    "style.css",
    "login.htm",
    "reg_update.htm",
    "reg_system.htm",
    "reg_dhcp.htm",
    "reg_access.htm",
    "reg_failover.htm",
    "reg_email.htm",
    "reg_texts.htm",
    "reg_messages.htm",
    "reg_usr_control.htm",
    "client_side_scripts.js",
    "preload.js",
    "search_suggest.js",
    "table_paginator.js",
    "tarvelo_cookie.js",
    "sorttable.js",
    "verify_acd_agents.js",
    "verify_extension.js",
    "trunk_scripts.js",
    "verify_service_flag.js",
    "get_acd_agents.js",
    "codec_selection.js",
    "call_list_scripts.js",
    "robots.txt",
    "dialplan_test_script.js",
    "customize_templates.js",
    "templates.md",
    "reg_sangoma.htm",
    "reg_plug_ip.htm",
    "reg_pcap.htm",
    "reg_dns.htm",
    "reg_maintenance.htm",
    "reg_translation.htm",
    "reg_external.htm",
};
const char* const dictionary_files_names[] = {
    "dict.txt",
    "helplinks.txt",
};
const char* const images_names[] = {
    "img/add_new.gif",
    "img/add_new.png",
    "img/alert.gif",
    "img/body_bg1.png",
    "img/body_bg2.gif",
    "img/body_bg.png",
    "img/busy_donotdisturb.png",
    "img/busy_phone.png",
    "img/calendar.gif",
    "img/call.png",
    "img/copy.gif",
    "img/delete.gif",
    "img/dial.png",
    "img/dnd.gif",
    "img/dom_accounts.gif",
    "img/dom_dialplans.gif",
    "img/dom_settings.gif",
    "img/dom_status.gif",
    "img/dom_trunks.gif",
    "img/down_arrow.png",
    "img/edit.gif",
    "img/extensions.png",
    "img/gradient1.gif",
    "img/gradient2.gif",
    "img/gradient3.gif",
    "img/gradient3r.gif",
    "img/gradient4.gif",
    "img/gradient4r.gif",
    "img/gradient5.gif",
    "img/gradient5r.gif",
    "img/grad_left.png",
    "img/grad_lower.png",
    "img/grad_right.png",
    "img/help2.gif",
    "img/home2.gif",
    "img/idle_nodisturb.png",
    "img/idle_person.png",
    "img/idle_phone.png",
    "img/import_outlook.png",
    "img/l11.gif",
    "img/l12.gif",
    "img/l21.gif",
    "img/l31.gif",
    "img/left_corner.png",
    "img/lock.jpg",
    "img/login.gif",
    "img/login_head.gif",
    "img/logout2.gif",
    "img/main_admin.gif",
    "img/main_left.gif",
    "img/main_logo.gif",
    "img/main_right.gif",
    "img/main_sel0.gif",
    "img/main_sel1.gif",
    "img/main_sel2.gif",
    "img/main_slice1.gif",
    "img/main_slice2.gif",
    "img/main_start.gif",
    "img/my_phone.png",
    "img/nav_bg.gif",
    "img/new.gif",
    "img/next_arrow.png",
    "img/next.gif",
    "img/node_extn_busy.gif",
    "img/node_extn_idle.gif",
    "img/p2.png",
    "img/pac_addrbook_add_down.png",
    "img/pac_addrbook_add.png",
    "img/pac_addrbook_background.png",
    "img/pac_addrbook_bluehighlight.png",
    "img/pac_addrbook_edit_down.png",
    "img/pac_addrbook_edit.png",
    "img/pac_addrbook_header.png",
    "img/pac_addrbook_letter_grouping.png",
    "img/pac_addressb.png",
    "img/pac_all_calls.png",
    "img/pac_bubble.png",
    "img/pac_cell.png",
    "img/pac_conference.png",
    "img/pac_conf.png",
    "img/pac_default_picture.png",
    "img/pac_del_adr.png",
    "img/pac_dndd.png",
    "img/pac_dnde.png",
    "img/pac_edit_adr.png",
    "img/pac_extensions.png",
    "img/pac_feature_codes.png",
    "img/pac_im.png",
    "img/pac_missed_call.png",
    "img/pac_new_vm.png",
    "img/pac_prefs.png",
    "img/pac_queue.png",
    "img/pac_remote_call.png",
    "img/pac_speaker.png",
    "img/pac_trunks.png",
    "img/pac_voicemail.png",
    "img/brannox_logo2.png",
    "img/brannox_logo.png",
    "img/pic_accounts.gif",
    "img/pic_adrbook.png",
    "img/pic_conference.png",
    "img/pic_dialplan.gif",
    "img/pic_domains.gif",
    "img/pic_edit.gif",
    "img/pic_email.gif",
    "img/pic_list.gif",
    "img/pic_list.png",
    "img/pic_settings.gif",
    "img/pic_settings.png",
    "img/pic_status.gif",
    "img/pic_status.png",
    "img/pic_system.gif",
    "img/pic_trunks.gif",
    "img/pic_vmail.png",
    "img/pic_warning.gif",
    "img/pointer.png",
    "img/prev_arrow.png",
    "img/prev.gif",
    "img/private.gif",
    "img/record.gif",
    "img/reg_configure.gif",
    "img/reg_domains.gif",
    "img/reg_email.gif",
    "img/reg_external.gif",
    "img/reg_plug_ip.gif",
    "img/reg_sangoma.gif",
    "img/reg_settings.gif",
    "img/reg_status.gif",
    "img/reg_system.gif",
    "img/reg_texts.gif",
    "img/revert.gif",
    "img/right_arrow.png",
    "img/right_corner.png",
    "img/ring_phone_nodisturb.png",
    "img/ring_phone.png",
    "img/save.png",
    "img/sel_dial_plans_on.gif",
    "img/sel_dom_accounts.gif",
    "img/sel_dom_dialplans.gif",
    "img/sel_dom_settings.gif",
    "img/sel_dom_status.gif",
    "img/sel_dom_trunks.gif",
    "img/sel_reg_configure.gif",
    "img/sel_reg_domains.gif",
    "img/sel_reg_email.gif",
    "img/sel_reg_plug_ip.gif",
    "img/sel_reg_sangoma.gif",
    "img/sel_reg_settings.gif",
    "img/sel_reg_status.gif",
    "img/sel_reg_system.gif",
    "img/sel_reg_texts.gif",
    "img/sel_reg_trunks.gif",
    "img/sel_tab_bg.gif",
    "img/sel_tab_end.gif",
    "img/sel_usr_adrbook.gif",
    "img/sel_usr_callog.gif",
    "img/sel_usr_conf.gif",
    "img/sel_usr_lists.gif",
    "img/sel_usr_monitor.gif",
    "img/sel_usr_settings.gif",
    "img/sel_usr_status.gif",
    "img/settings.gif",
    "img/tarvelo.gif",
    "img/spacer.gif",
    "img/speaker-err.gif",
    "img/speaker.gif",
    "img/speaker-new.gif",
    "img/sub_end.gif",
    "img/sub_left.gif",
    "img/sub_logo.gif",
    "img/sub_right.gif",
    "img/sub_sel0.gif",
    "img/sub_sel1.gif",
    "img/sub_sel2.gif",
    "img/sub_slice1.gif",
    "img/sub_slice2.gif",
    "img/sub_slice.gif",
    "img/sub_start.gif",
    "img/tab_bg.gif",
    "img/tab_end.gif",
    "img/table_bg4.jpg",
    "img/table_bg5.jpg",
    "img/table_bg.gif",
    "img/tag_end.gif",
    "img/urgent.gif",
    "img/usr_adrbook.gif",
    "img/usr_callog.gif",
    "img/usr_conf.gif",
    "img/usr_lists.gif",
    "img/usr_monitor.gif",
    "img/usr_settings.gif",
    "img/usr_status.gif",
    "wac/img/agent.png",
    "wac/img/ajax-loader.gif",
    "wac/img/black_small.png",
    "wac/img/blue_small.png",
    "wac/img/dnd.png",
    "wac/img/forward.png",
    "wac/img/green_small.png",
    "wac/img/help.gif",
    "wac/img/important.gif",
    "wac/img/info.gif",
    "wac/img/orange_small.png",
    "wac/img/brannox.gif",
    "wac/img/red_small.png",
    "wac/img/Tarvelo_logo.jpg",
    "wac/img/title.gif",
    "wac/img/vm.png",
    "wac/img/yellow_small.png",
    "monitor/images/Agent.png",
    "monitor/images/Alarm.png",
    "monitor/images/Alert.png",
    "monitor/images/Anouncement.png",
    "monitor/images/Arrow-Down.png",
    "monitor/images/arrow.jpg",
    "monitor/images/Arrow-Left.png",
    "monitor/images/arrow.png",
    "monitor/images/Arrow-Right.png",
    "monitor/images/Arrow-Up.png",
    "monitor/images/background_left.png",
    "monitor/images/background_right.png",
    "monitor/images/bar_center.png",
    "monitor/images/bar_left.png",
    "monitor/images/bar_right.png",
    "monitor/images/black_small.png",
    "monitor/images/blue_small.png",
    "monitor/images/Calendar.png",
    "monitor/images/call_background.png",
    "monitor/images/cell.png",
    "monitor/images/Chat.png",
    "monitor/images/Config.png",
    "monitor/images/Config-Tools.png",
    "monitor/images/Connected.png",
    "monitor/images/Copy.png",
    "monitor/images/Cut.png",
    "monitor/images/Defragmentation.png",
    "monitor/images/DND.png",
    "monitor/images/Document.png",
    "monitor/images/Download.png",
    "monitor/images/Edit.png",
    "monitor/images/extension_background_blue.png",
    "monitor/images/extension_background_gray.png",
    "monitor/images/Find.png",
    "monitor/images/Folder-Secure.png",
    "monitor/images/Forward.png",
    "monitor/images/green_small.png",
    "monitor/images/header.old.png",
    "monitor/images/header.png",
    "monitor/images/Help.png",
    "monitor/images/HourGlass.png",
    "monitor/images/l11.png",
    "monitor/images/Login.png",
    "monitor/images/Logout.png",
};
const char* const phone_menus_names[] = {
    "velk/adrbook.xml",        "velk/cell_include.xml",  "velk/cell_number.xml",   "velk/menu.xml",
    "velk/recording.xml",      "velk/redirect_all.xml",  "velk/redirect_busy.xml", "velk/redirect_noanswer.xml",
    "velk/missed.xml",         "velk/dialed.xml",        "velk/received.xml",      "velk/set_email.xml",
    "velk/set_first_name.xml", "velk/set_last_name.xml", "velk/gui_lang_EN.xml",   "velk/web_lang_EN.xml",
    "velk/gui_lang_DE.xml",    "velk/web_lang_DE.xml",   "velk/gui_lang_IT.xml",   "velk/web_lang_IT.xml",
    "velk/gui_lang_FR.xml",    "velk/web_lang_FR.xml",   "velk/gui_lang_NL.xml",   "velk/web_lang_NL.xml",
    "velk/gui_lang_RU.xml",    "velk/web_lang_RU.xml",   "velk/gui_lang_TR.xml",   "velk/web_lang_TR.xml",
};
const char* const provisioning_files_names[] = {
    "aastra_mac.txt",     "aastra.txt",        "dialplans.xml",      "pnp.xml",         "polycom_adrbook.xml",
    "polycom_master.xml", "polycom_phone.xml", "polycom_sip.xml",    "ringtones.xml",   "sep_cnf.xml",
    "sep_def.cnf",        "sep_sip.cnf",       "spa_1st.txt",        "spa_phone.txt",   "timezones.xml",
    "tecomip2008.xml",    "default.tar",       "unidata_common.txt", "unidata_mac.txt", "yealink_common.txt",
    "yealink_mac.txt",
};

// Names the groups hold beyond those: pages and scripts of our own that the
// built-in pages include or link to.
const char* const user_pages_added[] = {"pac_logout.htm", "adrbook_add_forms.htm", "adrbook_edit_form.htm",
                                        "pac_menu.htm",   "form_result.htm",       "usr_live.htm"};
const char* const domain_pages_added[] = {"dom_trunk_text.htm", "dom_accounts.xml", "dom_editor_head.htm",
                                          "dom_phone_head.htm"};
const char* const admin_pages_added[] = {"account_pages.js"};

TEST_F(embedded_files_test, each_group_enters_exactly_its_names) {
    struct group_case {
        const char* group;
        void (*enter)();
        std::vector<std::string> names;
        std::vector<std::string> added;
    };
    auto list = [](auto& names) { return std::vector<std::string>(std::begin(names), std::end(names)); };
    const group_case groups[] = {
        {"e-mail and message templates", register_email_templates, list(email_templates_names), {}},
        {"user pages", register_user_pages, list(user_pages_names), list(user_pages_added)},
        {"domain pages", register_domain_pages, list(domain_pages_names), list(domain_pages_added)},
        {"system pages and shared scripts", register_admin_pages, list(admin_pages_names), list(admin_pages_added)},
        {"dictionary and help links", register_dictionary_files, list(dictionary_files_names), {}},
        {"images", register_images, list(images_names), {}},
        {"phone menus", register_phone_menus, list(phone_menus_names), {}},
        {"provisioning and definition files", register_provisioning_files, list(provisioning_files_names), {}},
    };
    const size_t counts[] = {18, 115, 59, 61, 2, 253, 28, 21};
    size_t total = 0, n = 0;
    std::set<std::string> every;
    for (const group_case& g : groups) {
        SCOPED_TRACE(g.group);
        EXPECT_EQ(g.names.size(), counts[n++]);
        embedded_files.clear();
        g.enter();
        std::set<std::string> expected(g.names.begin(), g.names.end());
        expected.insert(g.added.begin(), g.added.end());
        EXPECT_EQ(registered_names(), expected);
        total += g.names.size();
        every.insert(expected.begin(), expected.end());
    }
    EXPECT_EQ(total, 557u);
    // No name stands in two groups, and the whole registry is their union.
    embedded_files.clear();
    register_embedded_files();
    EXPECT_EQ(registered_names(), every);
    EXPECT_EQ(embedded_files.size(), 568u);
}

TEST_F(embedded_files_test, the_registry_holds_every_name_and_every_file) {
    register_embedded_files();
    EXPECT_EQ(embedded_files.size(), 568u);
    // The names the rest of the program asks for by themselves.
    for (const char* name :
         {"login.htm", "reg_index.htm", "dom_index.htm", "usr_index.htm", "usr_monitor.htm", "robots.txt",
          "email_voicemail.htm", "pnp.xml", "ringtones.xml", "dialplans.xml", "timezones.xml", "default.tar",
          "dict.txt", "helplinks.txt", "img/speaker.gif", "img/delete.gif", "img/edit.gif", "favicon.ico", "style.css"})
        EXPECT_EQ(embedded_files.count(str(name)), 1u) << name;

    // Every file written under webfiles/files/ is a registered name and
    // carries its bytes; the cleaned texts are compared after cleaning.
    const std::set<std::string> cleaned = {"pnp.xml",       "ringtones.xml", "dialplans.xml",
                                           "reg_texts.htm", "dom_texts.htm", "dom_usr_texts.htm"};
    // The images and the default configuration archive, made by the build,
    // and the library the build copies count the same way.
    const std::filesystem::path files = TEMPLATE_FILES_DIR, built = TEMPLATE_BUILT_DIR,
                                library_files = TEMPLATE_LIBRARY_FILES_DIR;
    std::set<std::string> names = registered_names();
    std::set<std::string> with_bytes;
    for (const std::filesystem::path& folder : {files, built, library_files})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == "images.stamp") continue;
            std::string name = entry.path().lexically_relative(folder).generic_string();
            SCOPED_TRACE(name);
            EXPECT_TRUE(names.count(name)) << "a file under webfiles/files/ or of the build that no group names";
            std::string content = read_file(entry.path().string());
            if (content.empty() || cleaned.count(name)) continue;
            with_bytes.insert(name);
            EXPECT_EQ(s(find_embedded_file(z(name))), content);
        }
    EXPECT_TRUE(with_bytes.count("wac/js/library/jquery.js")) << "the build copies Debian's jQuery";
    for (const char* name : {"robots.txt", "favicon.ico", "style.css"}) EXPECT_TRUE(with_bytes.count(name)) << name;
    // A name without a file carries no bytes and counts as missing.
    for (const auto& entry : embedded_files) {
        std::string name = s(entry.first);
        if (with_bytes.count(name) || cleaned.count(name)) continue;
        if (std::filesystem::exists(files / name) || std::filesystem::exists(built / name)) continue;
        EXPECT_EQ(entry.second.length, 0) << name;
        EXPECT_EQ(s(find_embedded_file(entry.first)), "") << name;
    }
}

TEST_F(embedded_files_test, the_first_built_in_files) {
    register_embedded_files();
    std::string robots = s(find_embedded_file(str("robots.txt")));
    EXPECT_NE(robots.find("User-agent: *"), std::string::npos);
    EXPECT_NE(robots.find("Disallow: /\n"), std::string::npos);
    // An icon directory of one image.
    std::string icon = s(find_embedded_file(str("favicon.ico")));
    ASSERT_GE(icon.size(), 22u);
    EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_NE(s(find_embedded_file(str("style.css"))).find(".cSubmit"), std::string::npos);
}

TEST_F(embedded_files_test, registering_again_replaces_the_entry) {
    static const char first[] = "one";
    static const char second[] = "two!";
    register_embedded_file(str("a.htm"), first, 3);
    register_embedded_file(str("a.htm"), second, 4);
    EXPECT_EQ(embedded_files.size(), 1u);
    EXPECT_EQ(s(find_embedded_file(str("a.htm"))), "two!");
    register_embedded_file(str("a.htm"), nullptr, 0);
    EXPECT_EQ(s(find_embedded_file(str("a.htm"))), "");
}

TEST_F(embedded_files_test, cleaning_drops_comment_and_marker_lines) {
    struct clean_case {
        const char* what;
        const char* text;
        const char* cleaned;
    };
    const clean_case cases[] = {
        {"comment lines go, others stay", "// note\r\n<a/>\r\n", "<a/>\r\n"},
        {"after blanks and tabs", "  \t// note\r\n<a/>\r\n", "<a/>\r\n"},
        {"// running into text stays", "//note\r\n// x\r\n", "//note\r\n"},
        {"a tab does not end the word", "//\tnote\r\n", "//\tnote\r\n"},
        {"a marker after // goes", "// <!-- vendor snom on -->\r\nx\r\n", "x\r\n"},
        {"section markers go, the lines between stay",
         "<!-- vendor snom on -->\r\n<snom/>\r\n<!-- vendor snom off -->\r\n", "<snom/>\r\n"},
        {"a marker in capitals goes", "  <!-- VENDOR Yealink OFF -->\r\ny\r\n", "y\r\n"},
        {"a marker of four words stays", "<!-- vendor snom -->\r\n", "<!-- vendor snom -->\r\n"},
        {"a marker of six words goes", "<!-- vendor snom on --> more\r\n", ""},
        {"an ordinary comment stays", "<!-- vendors x y -->\r\n", "<!-- vendors x y -->\r\n"},
        {"LF line ends become CR LF, the last line's too", "a\nb\nc", "a\r\nb\r\nc\r\n"},
        {"CR and LF CR line ends", "a\rb\n\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"kept lines keep their case and blanks", "  Mixed Case \t\r\n\r\n", "  Mixed Case \t\r\n\r\n"},
        {"a leading byte-order mark goes", "\xEF\xBB\xBF<x/>\n", "<x/>\r\n"},
        {"nothing left", "// only\n", ""},
    };
    for (const clean_case& c : cases) {
        SCOPED_TRACE(c.what);
        embedded_files.clear();
        add_builtin("pnp.xml", c.text);
        filter_embedded_file(str("pnp.xml"));
        EXPECT_EQ(s(find_embedded_file(str("pnp.xml"))), c.cleaned);
        EXPECT_EQ(embedded_files[str("pnp.xml")].length, static_cast<int>(std::string(c.cleaned).size()));
    }
}

TEST_F(embedded_files_test, cleaning_a_missing_file_leaves_it_missing) {
    filter_embedded_file(str("ringtones.xml"));
    ASSERT_EQ(embedded_files.count("ringtones.xml"), 1u);
    EXPECT_EQ(embedded_files[str("ringtones.xml")].length, 0);
    clear_log();
    str modified;
    EXPECT_EQ(s(get_web_file(str("ringtones.xml"), modified, 0, 0)), "");
    EXPECT_EQ(not_found_lines("ringtones.xml"), 1);
}

TEST_F(embedded_files_test, a_system_copy_at_start_up_becomes_the_cleaned_built_in_file) {
    add_builtin("pnp.xml", "<registered/>\n");
    add_copy("pnp.xml", "", "", "// edited\n<custom/>\n");
    // A domain's or a user's copy is not read by the cleaning.
    add_copy("dialplans.xml", "7", "", "<domain/>\n");
    add_builtin("dialplans.xml", "// x\n<plans/>\n");
    filter_embedded_file(str("pnp.xml"));
    filter_embedded_file(str("dialplans.xml"));
    EXPECT_EQ(s(get_web_file(str("pnp.xml"))), "// edited\n<custom/>\n");
    delete_file(str("pnp.xml"), 0, 0);
    EXPECT_EQ(s(get_web_file(str("pnp.xml"))), "<custom/>\r\n");
    EXPECT_EQ(s(find_embedded_file(str("dialplans.xml"))), "<plans/>\r\n");
}

TEST_F(embedded_files_test, start_up_cleans_the_six_texts_of_the_web_folder) {
    const char* const names[] = {"pnp.xml",       "ringtones.xml", "dialplans.xml",
                                 "reg_texts.htm", "dom_texts.htm", "dom_usr_texts.htm"};
    for (const char* name : names) add_disk_file(std::string("html/") + name, std::string("// c\n") + name + "\n");
    add_disk_file("html/timezones.xml", "// kept\n");
    register_embedded_files();
    for (const char* name : names) EXPECT_EQ(s(find_embedded_file(str(name))), std::string(name) + "\r\n") << name;
    // The time zones are not among them: the disk file stays in force as it is.
    EXPECT_EQ(s(find_embedded_file(str("timezones.xml"))).find("// kept"), std::string::npos);
    EXPECT_NE(s(get_web_file(str("timezones.xml"))).find("// kept"), std::string::npos);
}

}  // namespace
