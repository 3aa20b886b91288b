// The set-up of a trunk as the server side learns it. Called after a
// domain, its accounts or its numbers change, under ctrl_run_mutex.
#pragma once

// Sends the trunk's whole set-up to the server side. Until the internal bus
// exists there is nobody to send it to, and it does nothing.
void send_trunk_setup(int trunk);
