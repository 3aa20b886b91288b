// Look-ups in the web file store (customised rows, the html folder, the
// built-in files). The store holds no file, so every name is missing;
// callers must treat an empty answer as "no such file".
#include "web/server/web_files.h"

str get_web_file(const str& name, str& last_modified, int domain, int user) {
    (void)name;
    (void)domain;
    (void)user;
    last_modified.clear();
    return str();
}
