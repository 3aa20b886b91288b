// Placeholders of the web server's parts until they are filled in.
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/request_auth.h"
#include "web/server/request_dispatcher.h"
#include "web/server/web_login.h"
#include "web/server/web_sessions.h"
