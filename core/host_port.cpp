// Host and port parts of address texts.
#include "core/host_port.h"

str host_port_get_host(const str& text) {
    int open = text.find("[");
    if (open >= 0) {
        str rest = text.substr(open + 1);
        int close = rest.find("]");
        return (close >= 0 ? rest.left(close) : rest).trim(str::lws);
    }
    int colon = text.find(":");
    return (colon >= 0 ? text.left(colon) : text).trim(str::lws);
}

str host_port_get_port(const str& text) {
    int from = 0;
    int open = text.find("[");
    if (open >= 0) {
        int close = text.substr(open).find("]");
        if (close >= 0) from = open + close + 1;
    }
    str rest = text.substr(from);
    int colon = rest.find(":");
    return colon >= 0 ? rest.substr(colon + 1).trim(str::lws) : str();
}
