// The menu header commands: the row of main menu tabs (header1, and
// header1_v4 for the layout drawn with CSS classes and per-page icons) and
// the row of sub-menu links (header2, header2_v4), whose markers grow into
// the account's agent groups, address books and the configured external
// application. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "web/templates/template_commands.h"

// The handler of a menu command word; null for any other word.
ssi_handler find_menu_command(const str& word);

// The file in the root directory that names an external application for
// the sub-menu ("vendor NAME" and "url LINK" lines).
inline const char* const external_application_file = "tarvelo-external-application.txt";
