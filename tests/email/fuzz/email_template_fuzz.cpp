// libFuzzer target of the e-mail template language: every input is a
// template as a domain administrator may upload it, the first byte choosing
// an HTML or a text template, expanded with the built-in files and the
// dictionary and a map of values that hold markup. In an HTML template no
// value gets in unescaped, and the expansion ends. The template is
// expanded a second time with other values of the same length: a marker
// that the template itself spelled (around an empty tag, say) shows in
// both files, one that came in with a value only in the first. Built with
// -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/side_locks.h"
#include "db/tables.h"
#include "email/email_template.h"
#include "settings/settings_registry.h"
#include "tests/fuzz_root.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"

namespace {

const char* const marker = "<\x7f-value>";
const char* const other = "<\x7f-VALUE>";

int count_of(const str& text, const str& what) {
    int count = 0;
    str rest = text;
    for (int at = rest.find(what); at >= 0; at = rest.find(what)) {
        count++;
        rest = rest.substr(at + 1);
    }
    return count;
}

void set_up() {
    static const bool done = [] {
        enter_fuzz_root("email_template_fuzz");
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        load_tables();
        register_embedded_files();
        load_dictionary();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    set_up();
    bool html = data[0] & 1;
    str text(data + 1, static_cast<int>(size - 1));
    auto expand = [&](const char* value) {
        email_variables v{
            {str("name"), str(value)},   {str("lang"), str(data[0] & 2 ? "de" : "en")}, {str("user"), str("1")},
            {str("number"), str(value)}, {str("calls"), str("<tr><td>1</td></tr>")},    {str("dnd"), str("true")}};
        return expand_email_template(text, v, str(html ? "fuzz.htm" : "fuzz.txt"));
    };
    mutex_hold hold(ctrl_run_mutex, "email_template_fuzz", __LINE__);
    str out = expand(marker);
    if (html && out.find(str(marker)) >= 0 && count_of(out, str(marker)) != count_of(expand(other), str(marker)))
        __builtin_trap();
    return 0;
}
