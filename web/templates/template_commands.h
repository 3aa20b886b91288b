// The template command interpreter: every "{ssi" marker of a page runs one
// command here. The block commands switch the page's output off and on
// through the connection's suppress_depth; every other command needs a
// session and output on, and appends to the connection's body. Control
// side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_connection;
struct http_session;

// One command as its handler sees it: words are the command text's fields
// at runs of blanks (word 0 the command word), missing words empty.
struct ssi_call {
    http_connection& connection;
    http_session& session;
    const str& command;
    const str& page;

    str word(int n) const { return command.field(n, ' '); }
    // From word n to the end of the command text.
    str words_from(int n) const { return command.fields_from(n, ' '); }
    void append(const str& text) const;
};

// 0, or 1 to make the scanner drop the attribute the command stood in.
using ssi_handler = int (*)(const ssi_call& call);

// The handler of the word in a group's table of commands; null when the
// group has no such command.
inline ssi_handler find_in_commands(const std::map<str, ssi_handler>& commands, const str& word) {
    auto it = commands.find(word);
    return it == commands.end() ? nullptr : it->second;
}

// Runs one command. Called by the template scanner only.
int handle_ssi(http_connection& connection, const str& command, const str& page);

// The named conditions of start_enabled and end_enabled (and of the menu
// entries); an unknown name is false. The second word is not used.
bool template_condition(http_connection& connection, const str& name, const str& second);
// Whether the session's web language is the language ("en" without one).
bool is_page_language(http_connection& connection, const str& language);
