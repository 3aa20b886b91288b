// The table of reason phrases, from the constant strings where they exist.
#include "sip/sip_reasons.h"

#include "core/constant_strings.h"

str sip_reason(int status) {
    switch (status) {
    case 100: return c_trying;
    case 180: return c_180_ringing;
    case 183: return c_session_progress;
    case 200: return c_ok;
    case 202: return c_accepted;
    case 400: return str("Bad Request");
    case 401: return c_authentication_required;
    case 403: return c_forbidden;
    case 404: return c_not_found;
    case 408: return c_request_timeout;
    case 410: return str("Gone");
    case 415: return c_unsupported_media;
    case 480: return c_temporarily_unavailable;
    case 481: return c_does_not_exist;
    case 482: return c_loop_detected;
    case 486: return c_busy;
    case 487: return c_request_terminated;
    case 488: return str("Not Acceptable Here");
    case 489: return c_bad_event;
    case 501: return c_not_supported;
    case 503: return c_service_unavailable;
    default: return str();
    }
}
