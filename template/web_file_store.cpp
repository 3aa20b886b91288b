// Look-ups in the web file store. (Not filled in yet: every name is missing.)
#include "template/web_file_store.h"

str http_dir("html/");

str build_time_text() { return str(); }

bool is_safe_file_name(const str&) { return false; }

str get_file2(const str&, str& last_modified, int, int) {
    last_modified.clear();
    return str();
}

str get_web_file(const str& name, str& last_modified, int domain, int user) {
    return get_file2(name, last_modified, domain, user);
}

str get_web_file(const str& name) {
    str last_modified;
    return get_web_file(name, last_modified, 0, 0);
}

str get_domain_web_file(const str&, int) { return str(); }

void delete_file(const str&, int, int) {}
