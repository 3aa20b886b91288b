// What the SOAP request handlers share: reading the parameter elements of a
// request, the answer forms and the log line of a malformed request. The
// handlers run on the web connection thread, under ctrl_run_mutex, and
// answer HTTP 200 "Ok" whatever the outcome: a failure shows only as an
// `Ok` false, an `Index` 0 or missing data, with its reason in the log.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct http_session;

// The parameter elements of a request element's body in document order:
// local name as written and the text unescaped. Items without a tag are
// skipped.
struct soap_parameter {
    str name;
    str value;
    str body;  // raw, for containers such as Column and Entry
};
std::vector<soap_parameter> soap_parameters(const str& body);
// The value of the last parameter whose local name equals the name
// without regard to case; empty when there is none.
str soap_parameter_value(const std::vector<soap_parameter>& parameters, const char* name);

// "<element>content</element>" wrapped into the envelope of the answers.
str soap_answer(const char* element, const str& content);
str soap_ok(bool ok);
str soap_index(int row);

// The request text as the log may show it: credentials (passwords, PINs,
// keys) replaced by asterisks, in their own elements and as the Value of
// a Name or Parameter that names one.
str soap_text_for_log(const str& body);
// "Invalid SOAP message" with the request element's body, in the SOAP log.
void log_invalid_soap(const str& body);
// One line of the SOAP log at the level of request failures (5).
void log_soap_failure(const char* format, const str& value);
void log_soap_failure(const char* format, const str& first, const str& second);

// A new mailbox PIN (column `mb_pin`) of the account takes the rule the
// phone's dialogue applies: true, and logged, when it is refused. The PIN
// the account already has is no new one.
bool soap_pin_refused(int account, const str& column, const str& value);

// The free parameters of a provisioning request: local names lower-cased,
// later values replacing earlier ones, the names given skipped.
std::map<str, str> soap_free_parameters(const std::vector<soap_parameter>& parameters,
                                        std::initializer_list<const char*> named, const char* log_format);
// Names that a free parameter list may never set: they tie a row to its
// account, its type or its domain.
bool is_protected_column(const str& name);

// A domain named by a request: its exact names and aliases, lower-cased,
// never the "localhost" stand-in; 0 when none.
int soap_domain(const str& name);

// A session that carries the administrator level, the domain and the
// origin "soap" into the account operations.
http_session soap_admin_session(int domain);

// A money amount: an optional sign, digits and an optional fraction.
bool is_money_amount(const str& text);
// balance + amount in integer minor units; ok false (and nothing to
// store) when either is no amount (an empty balance counts as none).
str add_money(const str& balance, const str& amount, bool& ok);

// ---- the handlers -----------------------------------------------------------
str soap_refer_call(const str& body);
str soap_db_set(const str& body);
str soap_db_get(const str& body);
str soap_db_index(const str& body);
str soap_db_search(const str& body);
str soap_set_extension_parameter(const str& body);
str soap_reset_extension_parameter(const str& body);
str soap_get_registrations(const str& body);
str soap_count_registrations(const str& body);
str soap_create_extension(const str& body);
str soap_delete_extension(const str& body);
str soap_create_paging(const str& body);
str soap_delete_paging(const str& body);
str soap_create_dialplan(const str& body);
str soap_delete_dialplan(const str& body);
str soap_create_trunk(const str& body);
str soap_delete_trunk(http_session& session, const str& body);
str soap_add_credit(const str& body);
str soap_agent_login(const str& body);
str soap_agent_logout(const str& body);
str soap_create_domain(const str& body);
str soap_delete_domain(const str& body);
str soap_create_account(const str& body);
str soap_modify_account(const str& body);
str soap_delete_account(const str& body);
str soap_schedule_conference(const str& body);
str soap_modify_conference(const str& body);
str soap_delete_conference(const str& body);
