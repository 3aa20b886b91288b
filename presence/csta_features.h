// CSTA message waiting, do not disturb and forwarding: the handlers of the
// Get and Set requests of the three features, and the reading and writing
// of the settings that the SOAP operations share. A session reads the
// settings of the devices it may watch and changes those of the devices it
// may control. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

void csta_get_mwi(const str& header, const str& body, const str& session_id, str& answer);
void csta_set_mwi(const str& header, const str& body, const str& session_id, str& answer);
void csta_get_dnd(const str& header, const str& body, const str& session_id, str& answer);
void csta_set_dnd(const str& header, const str& body, const str& session_id, str& answer);
void csta_get_forwarding(const str& header, const str& body, const str& session_id, str& answer);
void csta_set_forwarding(const str& header, const str& body, const str& session_id, str& answer);

// One forwardListItem (with its ring count when that is not 0); the prefix
// ("" or "csta:") goes before every element name.
str csta_forward_list_item(const char* prefix, const str& type, const str& status, const str& target, int ring_count);
// The forwardListItem elements of the account; empty when nothing forwards.
str csta_forwarding_items(const char* prefix, int account);
// Whether the account's do not disturb is on (exactly "true").
bool csta_dnd_on(int account);
// SetForwarding on the account: the CSTA error name for an unknown type or
// a target the account's dial plan refuses (nothing changes then), else
// null.
const char* csta_apply_forwarding(int account, const str& type, const str& activate, const str& target,
                                  const str& ring_count);
