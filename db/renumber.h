// Recomputing a domain's stored telephone numbers from their entered forms
// after its number settings change. Control side, under ctrl_run_mutex.
#pragma once

// The alias names from their `display`, the address-book numbers from their
// `display_number` and the extensions' cell-phone mirrors; with full, also
// the account order and the trunk set-ups of the domain.
void renumber_domain(int domain, bool full);
