// The route table; server/wiring.cpp fills it at start-up.
#include "web/server/web_routes.h"

web_route_table web_routes;
