// A root with the built-in files and the dictionary loaded, as the server
// has them after start-up, for the tests of the template mails.
#pragma once

#include <string>

#include "email/email_template.h"
#include "tests/db/db_fixture.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"

namespace mail_test {

class template_fixture : public db_test::root_fixture {
protected:
    void SetUp() override {
        db_test::root_fixture::SetUp();
        static const bool registered = [] {
            register_embedded_files();
            return true;
        }();
        (void)registered;
        load_dictionary();
    }
};

inline std::string expand(const std::string& text, email_variables& v, const char* area = "t.htm") {
    return s(expand_email_template(z(text), v, str(area)));
}

}  // namespace mail_test
