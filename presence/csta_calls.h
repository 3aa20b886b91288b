// CSTA call control requests: the handlers of AlternateCall, AnswerCall,
// ClearConnection, ConsultationCall, DeflectCall, HoldCall, MakeCall,
// ReconnectCall, RetrieveCall, SingleStepTransferCall, TransferCall and of
// the requests that are not offered. A session acts only on the calls of
// a device it may control (csta_may_control), and a callID must name a leg
// of that device. Each handler leaves one framed answer. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

void csta_alternate_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_answer_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_clear_connection(const str& header, const str& body, const str& session_id, str& answer);
void csta_consultation_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_deflect_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_hold_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_make_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_reconnect_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_retrieve_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_single_step_transfer_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_transfer_call(const str& header, const str& body, const str& session_id, str& answer);
void csta_service_not_supported(const str& header, str& answer);

str csta_consultation_call_response(const str& call_id, const str& device_id);
str csta_make_call_response(const str& call_id, const str& device_id);

// The leg (its `legs` row) whose SIP Call-ID is the text; 0 when none.
int csta_leg_by_call_id(const str& call_id);
