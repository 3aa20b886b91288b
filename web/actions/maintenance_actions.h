// The form actions of the system administrator's maintenance pages: the
// settings form, the configuration restore, plug-and-play parameters,
// certificates, the access list, uploads and file writes, diagnostics,
// the software update and configuration pull, the host control buttons,
// and the registration an administrator adds by hand. Control side, under
// ctrl_run_mutex, run by the dispatcher.
//
// What the page must show is left in the session: "action_result" for a
// success worth saying, "action_error" for a refusal, in words that say
// what to do.
#pragma once

#include "core/str.h"

struct form_action;
struct form_context;

// A name or path from a form, confined to the root directory: relative,
// not empty, no "." or ".." component, no backslash or NUL, and no
// existing component on the way that is a symbolic link.
bool is_confined_path(const str& path);

// dump: the string pool summary in "dump/info.txt" and every buffer in
// use in its own file under "dump/".
void run_dump(form_context& context);
// quickdump: the summary alone in "dump/quickinfo_<n>.txt".
void run_quickdump(form_context& context);
// clearlog: closes the log file and forgets the recent entries.
void run_clearlog(form_context& context);
// addreg: the form field `contact` as a registration of the account shown.
void run_addreg(form_context& context);

void run_save_settings(form_context& context);      // save
void run_savetar(form_context& context);            // savetar: the archive in `tar`
void run_savepnp(form_context& context);            // savepnp: pnp_parms values by name
void run_approvephone(form_context& context);       // approvephone: the MAC of a waiting phone
void run_importcert(form_context& context);         // importcert: private, public, type
void run_deletecert(form_context& context);         // deletecert: a certificates row
void run_restart(form_context& context);            // restart: reboot the machine
void run_shutdown(form_context& context);           // shutdown: power it off
void run_pbxstop(form_context& context);            // pbxstop
void run_pbxrestart(form_context& context);         // pbxrestart
void run_upgradepbx(form_context& context);         // upgradepbx
void run_restartsysservice(form_context& context);  // restartsysservice
void run_swupdate(form_context& context);           // swupdate: the update list at `url`
void run_restore(form_context& context);            // restore: the default configuration
void run_upload(form_context& context);             // upload: `file` written to `name`
void run_getconfig(form_context& context);          // getconfig: the document at `pnp_uri`
void run_clear_wavcache(form_context& context);     // clear_wavcache: `file`
void run_clear_callport(form_context& context);     // clear_callport: `port`
void run_write_file(form_context& context);         // write_file: every "file:<path>" field, Base64
void run_testemail(form_context& context);          // testemail
void run_addaccess(form_context& context);          // addaccess: ip, netmask, type, comment
void run_delete_access(form_context& context);      // da: an accesslist row

// The form actions of these runs, each registered by the server's wiring.
extern const form_action save_action;
extern const form_action savetar_action;
extern const form_action savepnp_action;
extern const form_action approvephone_action;
extern const form_action importcert_action;
extern const form_action restart_action;
extern const form_action shutdown_action;
extern const form_action pbxstop_action;
extern const form_action pbxrestart_action;
extern const form_action upgradepbx_action;
extern const form_action restartsysservice_action;
extern const form_action swupdate_action;
extern const form_action restore_action;
extern const form_action upload_action;
extern const form_action dump_action;
extern const form_action quickdump_action;
extern const form_action getconfig_action;
extern const form_action clear_wavcache_action;
extern const form_action clear_callport_action;
extern const form_action write_file_action;
extern const form_action deletecert_action;
extern const form_action addreg_action;
extern const form_action clearlog_action;
extern const form_action testemail_action;
extern const form_action addaccess_action;
extern const form_action da_action;
