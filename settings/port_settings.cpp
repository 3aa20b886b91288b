#include "settings/port_settings.h"

#include "core/str_format.h"
#include "settings/settings_registry.h"

void note_unopened_port(std::vector<unopened_port>& ports, const unopened_port& port) {
    for (const unopened_port& p : ports)
        if (p.transport == port.transport && p.port == port.port && p.address == port.address &&
            p.setting == port.setting)
            return;
    ports.push_back(port);
}

const char* run_option_of(int setting) {
    switch (setting) {
    case setting::ip_sip_udp_port:
    case setting::ip_sip_tcp_port: return "--sip-port";
    case setting::ip_sip_tls_port: return "--sips-port";
    case setting::ip_http_port: return "--http-port";
    case setting::ip_https_port: return "--https-port";
    case setting::ip_ldap_port: return "--ldap-port";
    case setting::ip_snmp_port: return "--snmp-port";
    case setting::ip_tftp_port: return "--tftp-port";
    default: return "";
    }
}

str unopened_ports_line(const std::vector<unopened_port>& ports) {
    str text("FATAL: Could not open ");
    for (size_t i = 0; i < ports.size(); i++) {
        const unopened_port& p = ports[i];
        if (i) text += ", ";
        str name = setting_name(p.setting);
        text += str_format("%s port %d", &p.transport, p.port);
        // A bare port is opened on every address: no address to name.
        if (!p.address.empty() && p.address != "0.0.0.0" && p.address != "[::]") text += str(" on ") + p.address;
        text += str_format(" for %s (setting %s", &p.service, &name);
        const char* option = run_option_of(p.setting);
        if (*option) text += str_format(", scripts/run %S", option);
        text += ")";
    }
    text += ports.size() > 1 ? ": another program may hold them" : ": another program may hold it";
    return text;
}
