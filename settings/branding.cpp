// The built-in product texts, the embedded logo and the version suffix.
// The logo bytes come from logo_png.cpp, generated at build time from logo.png.
// Must never hand out a writable view of the shared logo buffer or copy it twice.
#include "settings/branding.h"

// Defined in the generated logo_png.cpp.
extern const unsigned char builtin_logo_bytes[];
extern const int builtin_logo_size;

str product_string(int setting_id) {
    // Made once: every answer of the SIP stack names the product. There is
    // no online help to point to: the help address stays empty, so pages and
    // mails show no help links until helplinks.txt names a help site.
    static const str login("velk"), footer("Tarvelo mini - the IP PBX for small businesses"),
        link("https://www.tarvelo.example/"), help, product("Tarvelo");
    switch (setting_id) {
    case 185: return login;    // app_login_text
    case 186: return footer;   // app_footer
    case 187: return link;     // app_link
    case 188: return help;     // app_help
    case 189: return product;  // app_user_agent
    case 190: return product;  // app_product
    default: return str();
    }
}

str user_agent_text() {
    static const str text = ctrl_read_registry(setting::app_user_agent) + str("/") + str(version_text);
    return text;
}

str builtin_logo() {
    // Built once, under the thread-safe initialisation of a local static,
    // so concurrent first calls from connection threads share one copy.
    static const str logo(builtin_logo_bytes, builtin_logo_size);
    return logo;
}

str version_suffix(const str& text) {
    str out(text);
    out += "|";
    out += version_text;
    return out;
}
