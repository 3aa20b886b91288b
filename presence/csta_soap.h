// CSTA requests carried inside a SOAP body (MakeCall, ClearCall,
// DirectedPickup, TransferCall, the do-not-disturb and forwarding
// requests). Each handler takes the body of its request element and sets
// the HTTP status, the reason phrase and the whole answer envelope. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The answer envelope of a CSTA request around the body content.
str csta_soap_envelope(const str& content);
// The CSTA error answer naming the error.
str soap_csta_fault(const str& error);

void soap_csta_make_call(const str& body, int& status, str& reason, str& answer);
void soap_csta_clear_call(const str& body, int& status, str& reason, str& answer);
void soap_csta_directed_pickup(const str& body, int& status, str& reason, str& answer);
void soap_csta_transfer_call(const str& body, int& status, str& reason, str& answer);
void soap_csta_get_dnd(const str& body, int& status, str& reason, str& answer);
void soap_csta_set_dnd(const str& body, int& status, str& reason, str& answer);
void soap_csta_get_forwarding(const str& body, int& status, str& reason, str& answer);
void soap_csta_set_forwarding(const str& body, int& status, str& reason, str& answer);
// MakeCall, DirectedPickup and ClearCall for one account: a device the
// request names must be that account, and a cleared call must have one of
// its legs. Anything else gets the CSTA fault.
void soap_csta_for_account(int account, const str& command, const str& body, int& status, str& reason, str& answer);
