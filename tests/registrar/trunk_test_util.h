// Shared set-up of the trunk tests: the server lock held, logging captured,
// no trunks and empty bus queues at the start and end of every test, and a
// helper that makes a trunk record as a SetupTrunk would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "db/settings_registry.h"
#include "registrar/trunks.h"
#include "server/side_locks.h"
#include "sip/sip_transaction.h"
#include "tests/bus/bus_texts.h"
#include "tests/log_capture.h"
#include "tests/sip/sip_test_util.h"

class trunk_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("trunk_test", __LINE__);
        assign_setting_defaults();
        reset_trunks();
    }
    void TearDown() override {
        reset_trunks();
        srv_run_mutex.unlock("trunk_test", __LINE__);
        logging_test::TearDown();
    }
    static void reset_trunks() {
        srvtrunks.clear();
        trunk::index_hash.clear();
        trunk::index_callid.clear();
        pending_packets.clear();
        pending_packet_callids.clear();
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
