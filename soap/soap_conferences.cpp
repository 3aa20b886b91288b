// Conference bookings by request: ScheduleConference, ModifyConference and
// DeleteConference, for one extension acting as the booking's moderator.
// Only the moderator changes or deletes a booking; a refusal answers
// Index 0.
#include <string>

#include "apps/conference/schedule_requests.h"
#include "apps/timed_calls/timed_call_list.h"
#include "core/log_helpers.h"
#include "db/account_lookup.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "soap/soap_requests.h"

namespace {

const str conference_join("conf_join");

struct booking_request {
    str extension, domain_text, room, date, start, end, participants, initiate, record, name;
    int id = 0;
    int domain = 0;
    int moderator = 0;
};

booking_request read_booking(const str& body) {
    std::vector<soap_parameter> p = soap_parameters(body);
    booking_request r;
    r.extension = soap_parameter_value(p, "Extension");
    r.domain_text = soap_parameter_value(p, "Domain");
    r.id = soap_parameter_value(p, "Id").to_int();
    r.room = soap_parameter_value(p, "Room");
    r.date = soap_parameter_value(p, "Date");
    r.start = soap_parameter_value(p, "StartTime");
    r.end = soap_parameter_value(p, "EndTime");
    r.participants = soap_parameter_value(p, "Participants");
    r.initiate = soap_parameter_value(p, "Initiate");
    r.record = soap_parameter_value(p, "Record");
    r.name = soap_parameter_value(p, "Name");
    return r;
}

// The common checks: domain, then the moderator's name in it. False with
// the log line when one fails.
bool find_moderator(booking_request& r, const char* zero_user_log) {
    r.domain = soap_domain(r.domain_text);
    if (r.domain == 0) {
        log_soap_failure("Wrong domain %s", r.domain_text);
        return false;
    }
    int alias = user_alias.find("domain", str(r.domain, 0), "name", r.extension);
    if (alias == 0) {
        log_soap_failure("Schedule Conf: Could not find %s@%s", r.extension, r.domain_text);
        return false;
    }
    r.moderator = user_alias.get_int(alias, "user");
    if (r.moderator == 0) {
        log_soap_failure(zero_user_log, r.extension, r.domain_text);
        return false;
    }
    return true;
}

str answer(const char* element, int index) { return soap_answer(element, soap_index(index)); }

void add_join_calls(int64_t start, int moderator, int domain, const str& list, int schedule) {
    for (int i = 0;; i++) {
        str item = list.word(i, str(";"));
        if (item.empty()) break;
        if (!item.is_integer()) continue;
        add_timed_call(start, moderator, conference_join, to_global_number(domain, item.trim(str::lws)),
                       str(schedule, 0));
    }
}

}  // namespace

str soap_schedule_conference(const str& body) {
    booking_request r = read_booking(body);
    const char* element = "sns:ScheduleConferenceResponse";
    if (r.extension.empty() || r.domain_text.empty() || r.room.empty() || r.start.empty() || r.end.empty() ||
        r.participants.empty()) {
        log_invalid_soap(body);
        return answer(element, 0);
    }
    if (!find_moderator(r, "Schedule Conf: Could not find %s@%s")) return answer(element, 0);
    int row = create_scheduled_conference(str(r.moderator, 0), r.room, r.date, r.start, r.end, r.name, r.participants,
                                          r.record, str("no_mod"), str("no_change"), r.initiate);
    return answer(element, row);
}

namespace {

// The checks of a request on an existing booking: the Id, the moderator
// and that the booking is the moderator's. False with the log line.
bool find_own_booking(booking_request& r, const str& body, const char* zero_user_log, const char* missing_log) {
    if (r.extension.empty() || r.domain_text.empty() || r.id == 0) {
        if (log_enabled(log_soap, level_event))
            log_add_message(log_soap, level_event, str("Invalid SOAP message or wrong schedule id"),
                            soap_text_for_log(body));
        return false;
    }
    if (!find_moderator(r, zero_user_log)) return false;
    if (!schedules.has_row(r.id)) {
        log_line(log_soap, level_event, missing_log, r.id, &r.domain_text);
        return false;
    }
    if (schedules.get_int(r.id, "moderator") != r.moderator) {
        log_line(log_soap, level_event, "Schedule Conf: Booking %d is not one of %s", r.id, &r.extension);
        return false;
    }
    return true;
}

}  // namespace

str soap_delete_conference(const str& body) {
    booking_request r = read_booking(body);
    const char* element = "sns:DeleteConferenceResponse";
    if (!find_own_booking(r, body, "Schedule Conf: Could not find %s@%s",
                          "Schedule Conf: Could not find %d at domain %s"))
        return answer(element, 0);
    delete_scheduled_conference(r.id);
    return answer(element, r.id);
}

str soap_modify_conference(const str& body) {
    booking_request r = read_booking(body);
    const char* element = "sns:ModifyConferenceResponse";
    if (!find_own_booking(r, body, "Schedule Conf: Could not find extension %s in domain %s",
                          "Schedule Conf: Could not find id %d in domain %s"))
        return answer(element, 0);
    // Every value is read before anything changes: a time that cannot be
    // read refuses the whole request.
    int64_t old_start = schedules.get(r.id, "start").to_unsigned();
    int64_t old_end = schedules.get(r.id, "end").to_unsigned();
    str zone = user_timezone(r.moderator);
    int64_t new_start = r.start.empty() ? old_start : parse_conference_time(zone, r.date, r.start);
    int64_t new_end = r.end.empty() ? old_end : parse_conference_time(zone, r.date, r.end);
    if (new_start == 0 || new_end == 0) {
        log_line(log_soap, level_event, "Schedule Conf: Start or end time of booking %d not okay", r.id);
        return answer(element, 0);
    }
    int room = 0;
    if (!r.room.empty()) {
        room = find_user(r.domain, r.room, false, false);
        if (room == 0) {
            log_soap_failure("Schedule Conf: Could not find room %s", r.room);
            return answer(element, 0);
        }
    }
    bool time_changed = new_start != old_start || new_end != old_end;
    bool was_initiating = schedules.cell_is(r.id, "initiate_call", "true");
    bool removed = false;
    if (was_initiating && (time_changed || r.initiate == "false")) {
        remove_timed_calls(r.moderator, conference_join, r.id);
        removed = true;
    }
    str list = r.participants.empty() ? schedules.get(r.id, "emails") : r.participants;
    bool add_calls = (r.initiate == "true" && (!was_initiating || removed)) || (r.initiate.empty() && removed);
    if (add_calls) add_join_calls(new_start, r.moderator, r.domain, list, r.id);
    auto write = [&r](const char* column, const str& value) {
        schedules.set(r.id, str(column), value, db_table::to_file, db_table::notify);
    };
    if (!r.name.empty()) write("name", r.name);
    if (room > 0) write("id", str(room, 0));
    if (time_changed) {
        write("start", str(std::to_string(new_start).c_str()));
        write("end", str(std::to_string(new_end).c_str()));
    }
    if (!r.record.empty()) write("record", r.record);
    if (!r.initiate.empty()) write("initiate_call", r.initiate);
    str invite_list = add_calls ? list : r.participants;
    if (!invite_list.empty()) {
        write("emails", invite_list);
        send_conference_invitations(r.id);
    }
    return answer(element, r.id);
}
