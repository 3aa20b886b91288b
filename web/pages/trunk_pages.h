// The trunk pages: the trunk lists, the edit form's session variables and
// the text export of one trunk. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

// What the edit form and the text export show in place of a trunk's
// registration password. The stored password never goes to a browser; a
// save that receives this text back keeps the stored password unchanged.
extern const str trunk_password_mask;

// Fills the edit form's session variables from the trunk row. A domain
// administrator's session loads only a trunk of its own domain; a user's
// or a console's loads nothing. The
// password variable `reg_pass` gets trunk_password_mask when a password is
// stored, else the empty text.
void load_trunk_into_session(http_session& session, const str& trunk_id);

// The trunk as lines of "key: value" after a "# Trunk %d in domain %s"
// line, each ended by CR LF, the password always as eight asterisks; empty
// when the trunk does not exist.
str trunk_text_export(int trunk);

// Applies "key: value" lines (keys in any case, values trimmed, a line
// ending at CR, LF or both) to the existing trunk row: the keys of the
// export, except that the name is "tname" and "privacy" is taken too.
// Unknown keys and lines beginning with "#" are skipped; the mask as
// "RegPass" keeps the stored password. The row is written once, with
// notification, and the CO lines change only when the text has a
// "Colines" or "DialogPermission" line (the other keeps its value).
void import_trunk_text(int trunk, const str& text, http_session& session);

// The trunk list of the domain's trunk page (check boxes, the name linked
// to the edit page when may_edit, status, REGISTER link and settings) and
// the short list of the trunks of all domains: one highlighted row per
// trunk name (the highest id), in name order, every stored text escaped.
str html_trunk_list(const http_session& session, int domain, const str& page, const str& link_page, bool may_edit);
str html_all_trunks(const http_session& session, const str& page, const str& link_page, bool may_edit);
