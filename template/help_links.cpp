// The help links. (Not filled in yet.)
#include "template/help_links.h"

void load_help_links(const str&) {}
str get_help_link(const str&, const str&, bool) { return str(); }
str help_base_path(const str&) { return str(); }
