// The e-mail template language: tokens, the "ssi" commands and the
// loading of a template. The values of a mail come from callers, SIP
// headers and the tables, so an HTML template never inserts one as markup.
#include "email/email_template.h"

#include <cstring>
#include <ctime>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "email/email_hooks.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "net/web_address.h"
#include "security/hash.h"
#include "security/password_hash.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "webfiles/dictionary.h"
#include "webfiles/template_scan.h"
#include "webfiles/web_file_store.h"

email_hook_table email_hooks;

namespace {

const str word_ends(" \r\n");

// One expansion: its map, area and language, and how many blocks are
// hidden at the moment. The count lives only as long as the expansion, so
// a template whose blocks do not balance cannot silence the next mail.
struct expansion {
    email_variables& variables;
    const str& area;
    str language;
    bool html;
    int template_suppress_count = 0;
};

const str* find_variable(const email_variables& variables, const str& name) {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : &it->second;
}

// A value as the template may show it.
str shown_value(const expansion& e, const str& name, const str& value) {
    if (!e.html || is_markup_variable(name)) return value;
    return html_escape(value);
}

// "+" a blank, "%xx" its byte, "&" a line feed, "=" a colon: the text of a
// choice, which the template's author wrote.
str choice_text(const str& text) {
    str out;
    str piece;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '&' || c == '=') {
            out += url_decode(piece);
            piece.clear();
            out.append_char(c == '&' ? '\n' : ':');
        } else {
            piece.append_char(static_cast<char>(c));
        }
    }
    out += url_decode(piece);
    return out;
}

void add_image(email_variables& variables, const str& image) {
    str& images = variables[str("images")];
    if (!images.empty()) images += " ";
    images += image;
}

// "scheme://host:port" of an http or https address; "://" for any other.
str link_base_of(const str& url) {
    int colon = url.find("://");
    if (colon < 0) return str("://");
    str scheme = url.left(colon).to_lower();
    if (!scheme.equals("http") && !scheme.equals("https")) return str("://");
    str rest = url.substr(colon + 3);
    str host = rest.field(0, '/').field(0, '?');
    int bracket = host.find("]");
    str after = bracket >= 0 ? host.substr(bracket) : host;
    if (after.find(":") < 0) host += scheme.equals("https") ? ":443" : ":80";
    return str_format("%s://%s", &scheme, &host);
}

str click_to_dial(expansion& e, const str& command, bool code_only) {
    const str* number = find_variable(e.variables, command.word(1, word_ends));
    const str* user = find_variable(e.variables, str("user"));
    if (!number || !user) return str();
    int account = user->to_int();
    if (code_only || account == 0) return html_escape(*number);
    str address = click_to_dial_url(account, *number);
    str href = html_escape_numeric(address);
    str out;
    str call_image = command.word(2, word_ends);
    if (!call_image.empty()) {
        add_image(e.variables, call_image);
        str cid = html_escape_numeric(call_image);
        out += str_format("<a href=\"%s\"><img src=\"cid:%s\"></a>", &href, &cid);
    } else {
        str shown = html_escape(*number);
        out += str_format("<a href=\"%s\">%s</a>", &href, &shown);
    }
    str book_image = command.word(3, word_ends);
    if (!book_image.empty()) {
        str base = link_base_of(address);
        str first = url_encode(get_extension_setting(account, "first_name"));
        str last = url_encode(get_extension_setting(account, "display_name"));
        str alias = url_encode(user_name(account));
        add_image(e.variables, book_image);
        str link = str_format("%s/usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc=&addadrbook=Create", &base,
                              &first, &last, &alias);
        str shown_link = html_escape_numeric(link);
        str cid = html_escape_numeric(book_image);
        out += str_format("<a href=\"%s\"><img src=\"cid:%s\"></a>", &shown_link, &cid);
    }
    return out;
}

str enum_choice(const expansion& e, const str& command) {
    const str* value = find_variable(e.variables, command.word(1, word_ends));
    if (!value) return str();
    for (int i = 2;; i++) {
        str choice = command.word(i, word_ends);
        if (choice.empty()) return str();
        int eq = choice.find("=");
        str key = eq < 0 ? choice : choice.left(eq);
        str text = eq < 0 ? str() : choice.substr(eq + 1);
        if (key.equals_nocase(*value)) return choice_text(text);
    }
}

// The text of one "ssi" token.
str email_ssi_command(expansion& e, const str& command) {
    str name = command.word(0, word_ends);
    str first = command.word(1, word_ends);
    if (name.equals("start") || name.equals("stop")) {
        const str* value = find_variable(e.variables, first);
        bool shown = value && value->equals(command.word(2, word_ends));
        // A stop with no block open changes nothing.
        if (name.equals("start"))
            start_template_block(e.template_suppress_count, !shown);
        else
            end_template_block(e.template_suppress_count, !shown);
        return str();
    }
    if (e.template_suppress_count != 0) return str();
    if (name.equals("li")) return translate(e.area, first, e.language);
    if (name.equals("file")) return get_web_file(first);
    if (name.equals("variable") || name.equals("htmvar")) {
        const str* value = find_variable(e.variables, first);
        if (!value) return str();
        return name.equals("htmvar") ? html_escape(*value) : shown_value(e, first, *value);
    }
    if (name.equals("enum")) return enum_choice(e, command);
    if (name.equals("c2d")) return click_to_dial(e, command, false);
    if (name.equals("c2dcode")) return click_to_dial(e, command, true);
    if (name.equals("oem")) {
        str text;
        if (first.equals("copyright"))
            text = product_string(setting::app_footer);
        else if (first.equals("login"))
            text = product_string(setting::app_login_text);
        else if (first.equals("web"))
            text = product_string(setting::app_link);
        else if (first.equals("help"))
            text = ctrl_read_registry(setting::app_help);
        return e.html ? html_escape(text) : text;
    }
    if (name.equals("max_calls"))
        return str_format("%d", email_hooks.max_of_key_graph ? email_hooks.max_of_key_graph(first) : 0);
    if (name.equals("max_registrations"))
        return str_format("%d", email_hooks.max_of_registration_graph ? email_hooks.max_of_registration_graph() : 0);
    return str();
}

bool is_html_name(const str& name) {
    str lower = name.to_lower();
    return (lower.length() > 4 && lower.right(4).equals(".htm")) ||
           (lower.length() > 5 && lower.right(5).equals(".html"));
}

// One character reference ("&#60;", "&#x3c;", "&amp;" ...) at text[i];
// its length, 0 when there is none.
int character_reference(const str& text, int i, str& out) {
    static const struct {
        const char* name;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", ' '}};
    for (const auto& n : named) {
        int len = static_cast<int>(strlen(n.name));
        if (text.substr(i, len).equals_nocase(n.name)) {
            out.append_char(n.c);
            return len;
        }
    }
    if (text.at(i + 1) != '#') return 0;
    int j = i + 2;
    bool hex = text.at(j) == 'x' || text.at(j) == 'X';
    if (hex) j++;
    unsigned value = 0;
    int digits = 0;
    for (; j < text.length() && digits < 8; j++, digits++) {
        int c = text.at(j);
        int d = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    if (digits == 0 || text.at(j) != ';' || value == 0 || value > 0x10FFFF) return 0;
    // UTF-8 of the code point.
    if (value < 0x80) {
        out.append_char(static_cast<char>(value));
    } else if (value < 0x800) {
        out.append_char(static_cast<char>(0xC0 | (value >> 6)));
        out.append_char(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.append_char(static_cast<char>(0xE0 | (value >> 12)));
        out.append_char(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.append_char(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.append_char(static_cast<char>(0xF0 | (value >> 18)));
        out.append_char(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.append_char(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.append_char(static_cast<char>(0x80 | (value & 0x3F)));
    }
    return j + 1 - i;
}

}  // namespace

bool is_markup_variable(const str& name) {
    return name.equals("regtable") || name.equals("history") || name.equals("calls") || name.equals("agents") ||
           name.equals("participants");
}

str load_email_template(const str& name, int domain) {
    str last_modified;
    return get_web_file(name, last_modified, domain, 0);
}

namespace {

// The mail's side of the scan (webfiles/template_scan.h): its commands and
// translations, and its blocks in the expansion's count.
struct mail_scan {
    expansion& e;
    str& out;

    bool output_on() const { return e.template_suppress_count == 0; }
    bool stopped() const { return false; }
    int command(const str& text) {
        out += email_ssi_command(e, text);
        return 0;
    }
    str translate(const str& item) { return ::translate(e.area, item, e.language); }
};

}  // namespace

str expand_email_template(const str& text, email_variables& variables, const str& area) {
    const str* lang = find_variable(variables, str("lang"));
    expansion e{variables, area, lang ? *lang : str(lang_en), is_html_name(area)};
    str result;
    mail_scan host{e, result};
    scan_template<mail_syntax>(host, result, text);
    return result;
}

str web_base_url() {
    str root = ctrl_read_registry(setting::c2d_root);
    if (!root.empty()) return root.trim_right('/');
    str scheme = ctrl_read_registry(setting::pref_http_scheme);
    // HTTPS is preferred where the server offers it; another scheme named
    // by the setting is taken as it is.
    if (scheme.empty() || scheme.equals("https")) scheme = str(has_web_listener(true) ? "https" : "http");
    // The address that phones and browsers outside reach the system at: the
    // own address toward the outside world.
    str host = get_web_host(str("8.8.8.8"), scheme.equals("https"));
    return str_format("%s://%s", &scheme, &host);
}

namespace {

// The key of the click-to-dial links this run of the program gives out.
const str& click_to_dial_key() {
    static const str key = random_bytes(20);
    return key;
}

str click_to_dial_mac(int account, const str& number, const str& expires) {
    str mac = hmac_sha1(click_to_dial_key(), str_format("%d\n%s\n%s", account, &number, &expires));
    return str_format("%h", &mac);
}

}  // namespace

str click_to_dial_signature(int account, const str& number, int64_t now) {
    str expires(static_cast<unsigned>(now + click_to_dial_link_seconds), 0);
    str mac = click_to_dial_mac(account, number, expires);
    return str_format("&exp=%s&sig=%s", &expires, &mac);
}

bool click_to_dial_signature_valid(int account, const str& number, const str& expires, const str& signature,
                                   int64_t now) {
    if (account <= 0 || !expires.is_integer() || signature.empty()) return false;
    if (static_cast<int64_t>(expires.to_unsigned()) < now) return false;
    return same_secret(click_to_dial_mac(account, number, expires), signature);
}

str click_to_dial_url(int account, const str& number, bool console) {
    str dest = url_encode(number);
    // The link speaks for the account only with its signature: a page
    // elsewhere cannot make a logged-in user's phone dial its number.
    str signature = click_to_dial_signature(account, number, static_cast<int64_t>(std::time(nullptr)));
    if (console) return str_format("pac_remote_call.htm?dest=%s%s", &dest, &signature);
    str name = user_name(account), domain = domain_name(user_domain(account));
    str address = url_encode(str_format("%s@%s", &name, &domain));
    str base = web_base_url();
    if (base.equals("-")) return str_format("remote_call.htm?user=%s&dest=%s%s", &address, &dest, &signature);
    return str_format("%s/remote_call.htm?user=%s&dest=%s%s", &base, &address, &dest, &signature);
}

str click_to_dial_url(int account, const str& number) { return click_to_dial_url(account, number, false); }

str subject_from_html(const str& html) {
    str title = html_title(html);
    str out;
    for (int i = 0; i < title.length(); i++) {
        int c = title.at(i);
        if (c == '&') {
            int used = character_reference(title, i, out);
            if (used > 0) {
                i += used - 1;
                continue;
            }
        }
        out.append_char(static_cast<char>(c));
    }
    // Markup line ends and stray control characters: one line of text.
    str line;
    bool blank = false;
    for (int i = 0; i < out.length(); i++) {
        int c = out.at(i);
        bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            blank = !line.empty();
            continue;
        }
        if (c >= 0 && c < 0x20) continue;
        if (blank) line.append_char(' ');
        blank = false;
        line.append_char(static_cast<char>(c));
    }
    return line;
}
