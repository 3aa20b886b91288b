// libFuzzer target of the upload parser: every input is a boundary (the
// first line, as the Content-Type header would name it) and a
// multipart/form-data body. A body the parser refuses leaves the argument
// map as it was; one it takes gives no field longer than the body, and the
// splitter's parts never add up to more than the body. Built with
// -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/mime_multipart.h"
#include "web/server/multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str input(data, static_cast<int>(size));
    int line = input.find("\n");
    if (line < 0) return 0;
    str boundary = input.left(line), body = input.substr(line + 1);

    std::map<str, str> arguments{{str("session"), str("kept")}};
    bool taken = parse_multipart_body(body, boundary, arguments);
    if (!taken && (arguments.size() != 1 || !(arguments.begin()->second == "kept"))) __builtin_trap();
    for (const auto& [name, value] : arguments)
        if (!(name == "session" && value == "kept") && value.length() > body.length()) __builtin_trap();

    int total = 0;
    for (const str& part : split_multipart(body, boundary)) total += part.length();
    if (total > body.length()) __builtin_trap();
    return 0;
}
