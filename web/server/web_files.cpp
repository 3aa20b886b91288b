// Look-ups in the web file store. The store itself (customised rows, the html
// folder, the built-in files) is not built yet, so every name is missing for
// now; callers must treat an empty answer as "no such file".
#include "web/server/web_files.h"

str get_web_file(const str& name, str& last_modified, int domain, int user) {
    (void)name;
    (void)domain;
    (void)user;
    last_modified.clear();
    return str();
}
