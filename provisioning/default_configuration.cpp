// Restoring the default configuration or asking a configuration server for
// one; the fetched document is applied by the configuration pull.
#include "provisioning/default_configuration.h"

#include "core/log_helpers.h"
#include "db/config_pull.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/settings_file.h"
#include "provisioning/web_client.h"
#include "settings/settings_registry.h"

namespace {

void config_fetched(const str& url, const str& headers, const str& cookies, int status, const str& content,
                    const str& content_type, bool trusted) {
    on_config_available(url, headers, cookies, status, content, content_type, trusted);
}

}  // namespace

void default_configuration(const str& source) {
    if (source.empty()) {
        if (!default_config_file_name.empty()) {
            restore_default_config();
            return;
        }
        log_line(log_general, level_always, str("Creating default domain"));
        http_session session;
        create_domain(session, str("localhost"), str());
        return;
    }
    // A bare host or address is asked for its configuration document over
    // HTTP; a full address is used as it is.
    str address = source.find("://") >= 0 ? source : str("http://") + source + str("/config.xml");
    http_get_url(str("config"), address, config_fetched);
}
