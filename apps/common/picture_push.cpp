#include "apps/common/picture_push.h"

#include "bus/notify_messages.h"
#include "core/str_format.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "db/web_objects.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "sip/sip_printer.h"
#include "webfiles/web_file_store.h"

namespace {

const char* const picture_type = "application/velkxml";
const char* const picture_file = "VelkIPPhoneImageFile.xml";

// The address part of a leg's source "transport:address:port"; an IPv6
// address stands in brackets.
str source_address(const str& source) {
    int colon = source.find(":");
    if (colon < 0) return str();
    str rest = source.substr(colon + 1);
    if (!rest.empty() && rest.at(0) == '[') {
        int close = rest.find("]");
        return close < 0 ? str() : rest.substr(1, close - 1);
    }
    int end = rest.find(":");
    return end < 0 ? rest : rest.left(end);
}

}  // namespace

str door_picture_object(int camera, const str& own_url) {
    int x = get_extension_setting(camera, "evx").to_int();
    int y = get_extension_setting(camera, "evy").to_int();
    str video = get_extension_setting(camera, "video_url");
    return str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VelkIPPhoneImageFile track=\"no\">\r\n<LocationX>%d"
        "</LocationX>\r\n<LocationY>%d</LocationY>\r\n<url>%m</url>\r\n<fetch mil=\"500\">%m</fetch>\r\n"
        "</VelkIPPhoneImageFile>\r\n",
        x, y, &video, &own_url);
}

void push_door_picture(int camera, int leg) {
    if (!is_extension(camera) || get_extension_setting(camera, "video_url").empty() || !legs.has_row(leg)) return;
    str name = random_string(20);
    str phone = parse_ip_adr(source_address(legs.get(leg, "source")));
    str own = phone.empty() ? str() : get_ip_adr(phone);
    str host = own.empty() ? str("localhost") : sip_address_representation(ip_adr_to_text(own, true));
    str port = own.empty() ? str() : http_port_for(own, 0);
    str url = port.empty() ? str_format("http://%s/static/%s", &host, &name)
                           : str_format("http://%s:%s/static/%s", &host, &port, &name);
    str object = door_picture_object(camera, url);
    str stored = get_web_file(str(picture_file));
    if (!stored.empty()) object = stored;
    add_web_object(name, object, str(picture_type), door_picture_lifetime_ms);
    post_send_notify(legs.get(leg, "reg"), str("xml"), str(picture_type), object);
}
