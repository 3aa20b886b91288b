// The front-door entry points. Until the front doors are built, received
// requests and responses end here unanswered; nothing is kept.
#include "sip/sip_frontdoor.h"

void travel_forward(sip_message&, const str&) {}
void travel_backward(sip_message&) {}
