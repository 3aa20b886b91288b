// Tunnel frame writing. No tunnelled peer exists before the tunnel reader is
// built, so the frame is empty and nothing is sent through a tunnel key.
#include "sip/sip_tunnel.h"

str tunnel_packet_write(const ip_port&, const str&, int) { return str(); }
