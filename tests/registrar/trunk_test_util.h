// Shared set-up of the trunk tests: the server lock held, logging captured,
// no trunks and empty bus queues at the start and end of every test, and a
// helper that makes a trunk record as a SetupTrunk would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/side_locks.h"
#include "registrar/trunk_identification.h"
#include "registrar/trunk_register.h"
#include "registrar/trunks.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"
#include "sip/sip_transaction.h"
#include "tests/bus/bus_texts.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

class trunk_test : public logging_test {
protected:
    sip_hook_table saved_hooks;

    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("trunk_test", __LINE__);
        assign_setting_defaults();
        reset_trunks();
        // The SIP stack tells the trunks what their requests found, as the
        // start-up wires it.
        saved_hooks = sip_hooks;
        sip_hooks.add_to_trusted = add_to_trusted;
        sip_hooks.add_to_inbound = add_to_inbound;
        sip_hooks.finish_trusted_address = finish_trusted_address;
        sip_hooks.add_to_sources = add_to_sources;
        sip_hooks.finish_sources = finish_sources;
        sip_hooks.trunk_store_challenge = trunk_store_challenge;
    }
    void TearDown() override {
        sip_hooks = saved_hooks;
        reset_trunks();
        srv_run_mutex.unlock("trunk_test", __LINE__);
        logging_test::TearDown();
    }
    static void reset_trunks() {
        srvtrunks.clear();
        trunk::index_hash.clear();
        trunk::index_callid.clear();
        transactions_clear();
        dialog_cseqs.clear();
        clear_bus_queues();
    }
    static trunk& make_trunk(const std::string& name) {
        trunk& t = srvtrunks[T(name)];
        t.name = T(name);
        t.trunk_name = T("carrier-" + name);
        return t;
    }
};
