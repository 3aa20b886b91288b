// The object and table counts of the extended status page: one text of
// "label: value" lines. Called by the page templates on a web connection
// thread holding ctrl_run_mutex; takes srv_run_mutex after it, never before.
#pragma once

#include "core/str.h"

str get_meminfo();
