// The translation dictionary. (Not filled in yet: every look-up is empty.)
#include "template/dictionary.h"

void load_dictionary() {}
void load_dictionary_text(const str&) {}
uint32_t make_dictionary_key(const str&, const str&, const str&, bool) { return 0; }
str dictionary_lookup(const str&, const str&, const str&) { return str(); }
str translate(const str&, const str&, const str&) { return str(); }
str translate_if_present(const str&, const str&, const str&) { return str(); }
void set_dictionary_item(const str&, const str&, const str&, const str&) {}
