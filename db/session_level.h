// The login levels of web and API sessions, the most rights first; callers
// that name tables from outside are held to the same levels.
#pragma once

enum session_level : int {
    level_administrator = 0,
    level_domain = 1,
    level_user = 2,
    level_console = 3,
    level_login = 4,
};
