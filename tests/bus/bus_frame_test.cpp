// The bus frame: envelope texts of both sides, posting order, the server
// drainer's lock release between texts, posting from several threads while
// both drainers run, the control thread taking the server side's messages
// it posted, the SIP thread taking the registration messages it posted, and
// the shared text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "bus/control_handover.h"
#include "bus/server_reset.h"
#include "core/clock.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "tests/log_capture.h"

namespace {

const std::string start =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:tarvelo:bus\">";

std::vector<std::string> handled;

// A lasting copy of a name, as the values' names are literals.
const char* intern(const std::string& name) {
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}
void record_reset(const str& body) { handled.push_back("Reset:" + s(body)); }
void record_codecs(const str& body) { handled.push_back("SetCodecs:" + s(body)); }
void record_start(const str& body) {
    handled.push_back("StartDialog:" + s(body));
    // A handler may post to the other queue while the drainer runs.
    post_control_message(str("<sns:UpdateCID></sns:UpdateCID>"));
}

// The server side's drain pauses 5 ms from when the drainer set its timer,
// somewhere between the clock readings before and after the drain: on a
// busy machine this thread may lose its processor for longer than the
// pause before it looks.
void expect_drain_paused_5_ms(const rtimestamp& before, const rtimestamp& after) {
    ASSERT_TRUE(srv_drain_timeout.is_active());
    int64_t pause = rtimestamp::from_ms(5).value;
    EXPECT_GE(srv_drain_timeout.due() - before, pause);
    EXPECT_LE(srv_drain_timeout.due() - after, pause);
}

// A side lock held by another thread until release(), as a busy thread of
// the other side would hold it.
class lock_held_elsewhere {
public:
    explicit lock_held_elsewhere(mutex& m)
        : holder([this, &m] {
              mutex_hold hold(m, "holder", __LINE__);
              held.signal();
              done.wait(10000);
          }) {}
    bool taken() { return held.wait(10000) == 2; }
    void release() {
        done.signal();
        holder.join();
    }

private:
    semaphore held, done;
    std::thread holder;
};

class bus_frame : public testing::Test {
protected:
    void SetUp() override {
        clear_bus_queues();
        handled.clear();
        set_srv_handler("Reset", record_reset);
        set_srv_handler("SetCodecs", record_codecs);
        set_srv_handler("StartDialog", record_start);
    }
    void TearDown() override { clear_bus_queues(); }
};

TEST_F(bus_frame, envelopes_of_both_sides) {
    EXPECT_EQ(s(wrap_soap_envelope(str("<sns:Reset></sns:Reset>"))),
              start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(s(wrap_soap_envelope(str())), start + "<env:Body></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(s(wrap_server_envelope(str())), start + "<env:Body/></env:Envelope>\r\n");

    post_reset();
    post_control_message(str());
    std::vector<str> srv = srv_queue_texts(), ctrl = ctrl_queue_texts();
    ASSERT_EQ(srv.size(), 1u);
    ASSERT_EQ(ctrl.size(), 1u);
    EXPECT_EQ(s(srv[0]), start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(s(ctrl[0]), start + "<env:Body/></env:Envelope>\r\n");
    EXPECT_EQ(srv_queue_size(), 1);
    // Posting scheduled each side's single drain run.
    EXPECT_TRUE(srv_drain_timeout.is_active());
    EXPECT_TRUE(ctrl_drain_timeout.is_active());
}

TEST_F(bus_frame, server_drainer_handles_texts_in_order_and_releases_its_lock) {
    post_server_message(str("<sns:SetCodecs><CallID>1</CallID></sns:SetCodecs>"));
    post_server_message(str("<sns:StartDialog>x</sns:StartDialog>"));
    post_server_message(str("<sns:Reset></sns:Reset>"));
    single_thread_mode = false;
    srv_run_mutex.lock("test", __LINE__);
    rtimestamp before = rtimestamp::current();
    tarvsrv_soap();
    rtimestamp after = rtimestamp::current();
    srv_run_mutex.must_own("test", __LINE__);
    srv_run_mutex.unlock("test", __LINE__);
    // After the new dialog the rest waits for the drain's timer, 5 ms on,
    // while the SIP thread is free for its sockets.
    EXPECT_EQ(handled, (std::vector<std::string>{"SetCodecs:<CallID>1</CallID>", "StartDialog:x"}));
    EXPECT_EQ(srv_queue_size(), 1);
    expect_drain_paused_5_ms(before, after);
    // A post meanwhile keeps the pause.
    rtimestamp due = srv_drain_timeout.due();
    post_server_message(str("<sns:SetCodecs><CallID>2</CallID></sns:SetCodecs>"));
    EXPECT_EQ(srv_drain_timeout.due().value, due.value);
    srv_drain_timeout.clear();
    srv_run_mutex.lock("test", __LINE__);
    tarvsrv_soap();
    srv_run_mutex.unlock("test", __LINE__);
    EXPECT_EQ(handled, (std::vector<std::string>{"SetCodecs:<CallID>1</CallID>", "StartDialog:x",
                                                 "Reset:", "SetCodecs:<CallID>2</CallID>"}));
    EXPECT_EQ(srv_queue_size(), 0);
    // The StartDialog handler's post reached the control side's queue.
    ASSERT_EQ(ctrl_queue_texts().size(), 1u);
    EXPECT_NE(s(ctrl_queue_texts()[0]).find("<sns:UpdateCID></sns:UpdateCID>"), std::string::npos);
}

TEST_F(bus_frame, a_new_dialog_handed_across_as_values_pauses_the_drain_as_its_text_does) {
    bus_values start_dialog("StartDialog", 1);
    start_dialog.add("CallID", str("x"));
    post_server_values(std::move(start_dialog));
    post_reset();
    single_thread_mode = false;
    srv_run_mutex.lock("test", __LINE__);
    rtimestamp before = rtimestamp::current();
    tarvsrv_soap();
    rtimestamp after = rtimestamp::current();
    srv_run_mutex.unlock("test", __LINE__);
    EXPECT_EQ(handled, (std::vector<std::string>{"StartDialog:<CallID>x</CallID>"}));
    EXPECT_EQ(srv_queue_size(), 1);
    expect_drain_paused_5_ms(before, after);
    srv_drain_timeout.clear();
}

// Values handed across: read by their local names, shown as the text a
// builder would have written, and in their place among the texts.
void record_values(const bus_values& values) {
    str call_id, body;
    read_bus_fields(values, {{"CallID", call_id}, {"Body", body}});
    handled.push_back(std::string("values:") + values.name + ":" + s(call_id) + ":" + s(body));
}

TEST_F(bus_frame, values_keep_their_place_and_read_as_their_text_would) {
    set_srv_values_handler("SetDialogTimeout", record_values);
    post_server_message(str("<sns:Reset></sns:Reset>"));
    bus_values timeout("SetDialogTimeout", 2);
    timeout.add("CallID", str("a<b"));
    timeout.add("env:Body", str("x&y"));
    timeout.add_if("Empty", str());
    str body = bus_values_body(timeout);
    post_server_values(std::move(timeout));
    // A name whose text handler was entered last (a stand-in over the real
    // handlers) gets the values as text.
    set_srv_values_handler("SetCodecs", record_values);
    set_srv_handler("SetCodecs", record_codecs);
    bus_values codecs("SetCodecs", 1);
    codecs.add("CallID", str("7"));
    post_server_values(std::move(codecs));

    std::vector<str> texts = srv_queue_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(s(texts[1]), start +
                               "<env:Body><sns:SetDialogTimeout><CallID>a&lt;b</CallID><env:Body>x&amp;y</env:Body>"
                               "</sns:SetDialogTimeout></env:Body></env:Envelope>\r\n");
    // The text, read back, gives the values themselves.
    str call_id, inner;
    read_bus_fields(body, {{"CallID", call_id}, {"Body", inner}});
    EXPECT_EQ(s(call_id), "a<b");
    EXPECT_EQ(s(inner), "x&y");

    srv_run_mutex.lock("test", __LINE__);
    tarvsrv_soap();
    srv_run_mutex.unlock("test", __LINE__);
    EXPECT_EQ(handled,
              (std::vector<std::string>{"Reset:", "values:SetDialogTimeout:a<b:x&y", "SetCodecs:<CallID>7</CallID>"}));
    set_srv_values_handler("SetDialogTimeout", nullptr);
}

// Each side's handler runs only on its drainer's thread; the counts let the
// test wait for them.
std::vector<std::string> server_side_bodies, control_side_bodies;
std::atomic<int> server_side_count{0}, control_side_count{0};
void record_server_side(const str& body) {
    server_side_bodies.push_back(s(body));
    server_side_count++;
}
void record_control_side(const str& body) {
    control_side_bodies.push_back(s(body));
    control_side_count++;
}

void clear_records() {
    server_side_bodies.clear();
    control_side_bodies.clear();
    server_side_count = 0;
    control_side_count = 0;
}

// True when every text from poster p (numbered p-0, p-1, ...) is there once
// and in the order it was posted.
bool each_poster_in_order(const std::vector<std::string>& bodies, int posters, int per_poster) {
    std::vector<int> next(posters, 0);
    for (const std::string& body : bodies) {
        int p = body[0] - '0';
        if (p < 0 || p >= posters || body != std::to_string(p) + "-" + std::to_string(next[p])) return false;
        next[p]++;
    }
    for (int n : next)
        if (n != per_poster) return false;
    return true;
}

TEST_F(bus_frame, texts_posted_by_several_threads_all_reach_the_running_drainers_in_order) {
    set_srv_handler("SetCodecs", record_server_side);
    set_ctrl_handler("UpdateCID", record_control_side);
    clear_records();
    // The SIP timer and control threads, each draining its side's queue.
    std::atomic<bool> stop{false};
    std::thread sip_timer([&] { run_timer_worker(sip_thread_queue, srv_run_mutex, &stop); });
    std::thread control([&] { run_timer_worker(http_thread_queue, ctrl_run_mutex, &stop); });

    constexpr int posters = 4, per_poster = 150;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; p++)
        threads.emplace_back([p] {
            for (int i = 0; i < per_poster; i++) {
                str body = z(std::to_string(p) + "-" + std::to_string(i));
                // Both directions at once: the control side posts to the
                // server side, the server side to the control side.
                post_server_message(str("<sns:SetCodecs>") + body + str("</sns:SetCodecs>"));
                post_control_message(str("<sns:UpdateCID>") + body + str("</sns:UpdateCID>"));
            }
        });
    for (auto& t : threads) t.join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((server_side_count < posters * per_poster || control_side_count < posters * per_poster) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    sip_timer.join();
    control.join();
    set_ctrl_handler("UpdateCID", nullptr);

    EXPECT_EQ(server_side_count, posters * per_poster);
    EXPECT_EQ(control_side_count, posters * per_poster);
    EXPECT_TRUE(each_poster_in_order(server_side_bodies, posters, per_poster));
    EXPECT_TRUE(each_poster_in_order(control_side_bodies, posters, per_poster));
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_EQ(ctrl_queue_size(), 0);
}

// A control handler that answers each message with one to the server side,
// as GetRegisterPolicy does.
void answer_to_server_side(const str& body) {
    control_side_bodies.push_back(s(body));
    control_side_count++;
    post_server_message(str("<sns:SetCodecs>") + body + str("</sns:SetCodecs>"));
}
std::vector<str> answers;
void answer_three(const str&) {
    for (const str& a : answers) post_server_message(a);
}

TEST_F(bus_frame, the_control_drain_takes_the_answers_it_posted_while_the_server_lock_is_free) {
    control_thread_takes_server_messages = true;
    set_ctrl_handler("UpdateCID", answer_three);
    answers = {str("<sns:SetCodecs>a</sns:SetCodecs>"), str("<sns:StartDialog>x</sns:StartDialog>"),
               str("<sns:Reset></sns:Reset>")};
    post_control_message(str("<sns:UpdateCID></sns:UpdateCID>"));
    ctrl_drain_timeout.clear();
    {
        mutex_hold control(ctrl_run_mutex, "test", __LINE__);
        tarvctl_soap();
    }
    // Handled here up to the new dialog; the rest waits its pause for the
    // server side's own drainer.
    EXPECT_EQ(handled, (std::vector<std::string>{"SetCodecs:a", "StartDialog:x"}));
    EXPECT_EQ(srv_queue_size(), 1);
    EXPECT_TRUE(srv_drain_timeout.is_active());
    srv_drain_timeout.clear();
    srv_run_mutex.must_not_own("test", __LINE__);
    {
        mutex_hold server(srv_run_mutex, "test", __LINE__);
        tarvsrv_soap();
    }
    EXPECT_EQ(handled.back(), "Reset:");

    // The server side's lock held elsewhere: its drainer is scheduled instead.
    clear_bus_queues();
    handled.clear();
    answers = {str("<sns:SetCodecs>b</sns:SetCodecs>")};
    post_control_message(str("<sns:UpdateCID></sns:UpdateCID>"));
    ctrl_drain_timeout.clear();
    lock_held_elsewhere holder(srv_run_mutex);
    ASSERT_TRUE(holder.taken());
    tarvctl_soap();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(srv_queue_size(), 1);
    EXPECT_TRUE(srv_drain_timeout.is_active());
    holder.release();

    // Without the switch (tests driving the queues by hand) nothing changes.
    control_thread_takes_server_messages = false;
    clear_bus_queues();
    post_control_message(str("<sns:UpdateCID></sns:UpdateCID>"));
    tarvctl_soap();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(srv_queue_size(), 1);
    set_ctrl_handler("UpdateCID", nullptr);
}

TEST_F(bus_frame, answers_the_control_thread_takes_keep_their_order_beside_the_server_drainer) {
    control_thread_takes_server_messages = true;
    set_srv_handler("SetCodecs", record_server_side);
    set_ctrl_handler("UpdateCID", answer_to_server_side);
    clear_records();
    std::atomic<bool> stop{false};
    std::thread sip_timer([&] { run_timer_worker(sip_thread_queue, srv_run_mutex, &stop); });
    std::thread control([&] { run_timer_worker(http_thread_queue, ctrl_run_mutex, &stop); });

    constexpr int posters = 4, per_poster = 150;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; p++)
        threads.emplace_back([p] {
            for (int i = 0; i < per_poster; i++) {
                str body = z(std::to_string(p) + "-" + std::to_string(i));
                post_control_message(str("<sns:UpdateCID>") + body + str("</sns:UpdateCID>"));
                // Some server messages from elsewhere too, as the web
                // threads post them.
                if (i % 10 == 0) post_server_message(str("<sns:Reset></sns:Reset>"));
            }
        });
    for (auto& t : threads) t.join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_side_count < posters * per_poster && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    sip_timer.join();
    control.join();
    set_ctrl_handler("UpdateCID", nullptr);
    control_thread_takes_server_messages = false;

    EXPECT_EQ(server_side_count, posters * per_poster);
    EXPECT_TRUE(each_poster_in_order(server_side_bodies, posters, per_poster));
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_EQ(ctrl_queue_size(), 0);
}

// The control side's handler of a registration message: notes the value
// and answers it to the server side, as GetRegisterPolicy is answered.
std::vector<std::string> taken_order;
void note_policy_question(const bus_values& values) {
    str call_id;
    read_bus_fields(values, {{"Call-ID", call_id}});
    taken_order.push_back("ask:" + s(call_id));
    bus_values answer("SetRegisterPolicy", 1);
    answer.add("CallID", call_id);
    post_server_values(std::move(answer));
}
void note_policy_answer(const bus_values& values) {
    str call_id;
    read_bus_fields(values, {{"CallID", call_id}});
    taken_order.push_back("answer:" + s(call_id));
}
void post_policy_question(const char* call_id) {
    bus_values v("GetRegisterPolicy", 1);
    v.add("Call-ID", str(call_id));
    post_control_values(std::move(v));
}

// The SIP thread's round: srv_run_mutex held, the registration messages it
// posted taken at the end of its hold.
void sip_round(void (*posts)(), bool busy = false) {
    mutex_hold server(srv_run_mutex, "sip_round", __LINE__);
    control_wakeups_held burst(true);
    posts();
    if (busy) burst.hand_off();
}

TEST_F(bus_frame, the_sip_thread_takes_the_registration_messages_it_posted_while_the_control_lock_is_free) {
    server_thread_takes_registration_messages = true;
    set_ctrl_values_handler("GetRegisterPolicy", note_policy_question);
    let_server_thread_take("GetRegisterPolicy", [](const bus_values&) { return true; });
    set_srv_values_handler("SetRegisterPolicy", note_policy_answer);
    set_ctrl_handler("UpdateCID", record_control_side);
    clear_records();
    taken_order.clear();

    // Both questions and both answers on this thread, in order; nobody woken.
    sip_round([] {
        post_policy_question("a");
        post_policy_question("b");
    });
    EXPECT_EQ(taken_order, (std::vector<std::string>{"ask:a", "ask:b", "answer:a", "answer:b"}));
    EXPECT_EQ(ctrl_queue_size(), 0);
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_FALSE(ctrl_drain_timeout.is_active());
    EXPECT_FALSE(srv_drain_timeout.is_active());
    ctrl_run_mutex.must_not_own("test", __LINE__);

    // A message of another kind stops the taking: it and all behind it wait
    // for the control thread, which is woken.
    taken_order.clear();
    sip_round([] {
        post_policy_question("c");
        post_control_message(str("<sns:UpdateCID>x</sns:UpdateCID>"));
        post_policy_question("d");
    });
    EXPECT_EQ(taken_order, (std::vector<std::string>{"ask:c", "answer:c"}));
    EXPECT_EQ(ctrl_queue_size(), 2);
    EXPECT_TRUE(ctrl_drain_timeout.is_active());
    {
        mutex_hold control(ctrl_run_mutex, "test", __LINE__);
        tarvctl_soap();
    }
    EXPECT_EQ(control_side_bodies, (std::vector<std::string>{"x"}));
    EXPECT_EQ(taken_order.back(), "ask:d");
    clear_bus_queues();

    // A busy round, or the control lock held elsewhere: the control thread
    // is woken and nothing is taken here.
    taken_order.clear();
    sip_round([] { post_policy_question("e"); }, true);
    EXPECT_TRUE(taken_order.empty());
    EXPECT_TRUE(ctrl_drain_timeout.is_active());
    clear_bus_queues();
    lock_held_elsewhere holder(ctrl_run_mutex);
    ASSERT_TRUE(holder.taken());
    sip_round([] { post_policy_question("f"); });
    EXPECT_TRUE(taken_order.empty());
    EXPECT_EQ(ctrl_queue_size(), 1);
    EXPECT_TRUE(ctrl_drain_timeout.is_active());
    holder.release();
    clear_bus_queues();

    // Without the switch (tests driving the queues by hand) nothing changes.
    server_thread_takes_registration_messages = false;
    sip_round([] { post_policy_question("g"); });
    EXPECT_TRUE(taken_order.empty());
    EXPECT_EQ(ctrl_queue_size(), 1);

    // Values whose owner's check says no stay for the control thread too.
    server_thread_takes_registration_messages = true;
    clear_bus_queues();
    let_server_thread_take("GetRegisterPolicy", [](const bus_values& v) { return v.fields.size() > 1; });
    sip_round([] { post_policy_question("h"); });
    EXPECT_TRUE(taken_order.empty());
    EXPECT_TRUE(ctrl_drain_timeout.is_active());
    server_thread_takes_registration_messages = false;
    let_server_thread_take("GetRegisterPolicy", nullptr);
    set_ctrl_values_handler("GetRegisterPolicy", nullptr);
    set_srv_values_handler("SetRegisterPolicy", nullptr);
    set_ctrl_handler("UpdateCID", nullptr);
}

// A port's music message that repeats the one still queued for it, and a
// clear of one named timer next to a clear of all the port's timers,
// change nothing: a repeat or a named clear behind the clear of all is not
// queued, a named clear before it gives way to it. Anything else of the
// port in between keeps both.
TEST_F(bus_frame, messages_that_change_nothing_beside_the_queued_ones_are_left_out) {
    // Each message: its name and "element=value" fields; "text" posts a text.
    using message = std::vector<std::string>;
    const message stop_7 = {"SetMohFile", "CallID=7", "MOHFile=", "MOHDestination=0", "MOHDelta=-512", "SIP-ID=a"};
    const message stop_8 = {"SetMohFile", "CallID=8", "MOHFile=", "MOHDestination=0", "MOHDelta=-512", "SIP-ID=b"};
    const message fade_7 = {"SetMohFile", "CallID=7", "MOHFile=", "MOHDestination=0", "MOHDelta=-4", "SIP-ID=a"};
    const message stop_7_other = {
        "SetMohFile", "CallID=7", "MOHFile=", "MOHDestination=0", "MOHDelta=-512", "SIP-ID=z"};
    const message press_7 = {"SetDialogTimeout", "CallID=7", "Arg1=press", "Arg2=", "SIP-ID=a"};
    const message arm_7 = {"SetDialogTimeout", "CallID=7", "Arg1=press", "Arg2=", "Expires=5000", "SIP-ID=a"};
    const message arm_other_7 = {"SetDialogTimeout", "CallID=7", "Arg1=noanswer", "Arg2=", "Expires=20000", "SIP-ID=a"};
    const message press_8 = {"SetDialogTimeout", "CallID=8", "Arg1=press", "Arg2=", "SIP-ID=b"};
    const message clear_7 = {"ClearDialogTimeout", "CallID=7", "SIP-ID=a"};
    const message clear_8 = {"ClearDialogTimeout", "CallID=8", "SIP-ID=b"};
    const message state_7 = {"SetDialogState", "CallID=7", "StateCode=200", "SIP-ID=a"};
    const message start_beside_7 = {"StartDialog", "CallID=c1@pbx", "OtherSide=7", "URI=sip:42@h"};
    const message join = {"ConnectCalls", "CallID=8", "SIP-ID=b", "CallID=7", "SIP-ID=a"};
    const message text = {"text"};
    struct test_case {
        const char* what;
        std::vector<message> posted;
        std::vector<int> queued;  // the posted messages left in the queue, in order
    };
    const test_case cases[] = {
        {"music stopped again past the port's timers",
         {stop_7, clear_8, press_7, clear_7, stop_8, stop_7},
         {0, 1, 3, 4}},
        {"music stopped again past another port's join", {stop_7, join, stop_7}, {0, 1, 2}},
        {"music stopped again past the port's state", {stop_7, state_7, stop_7}, {0, 1, 2}},
        {"music stopped again past a text", {stop_7, text, stop_7}, {0, 1, 2}},
        {"music faded, then stopped", {fade_7, stop_7}, {0, 1}},
        {"music stopped for another dialog of the Call-ID", {stop_7, stop_7_other}, {0, 1}},
        {"named clears before the clear of all", {press_7, stop_7, press_7, press_8, clear_7}, {1, 3, 4}},
        {"a named clear before an armed timer", {press_7, arm_7, clear_7}, {0, 1, 2}},
        {"a named clear before another clear of all", {press_7, clear_7, clear_7}, {1, 2}},
        {"a named clear before the port's state", {press_7, state_7, clear_7}, {0, 1, 2}},
        {"another port's named clear", {press_8, clear_7}, {0, 1}},
        {"a named clear behind the clear of all and other timers", {clear_7, arm_other_7, stop_7, press_7}, {0, 1, 2}},
        {"a named clear behind its own timer armed again", {clear_7, arm_7, press_7}, {0, 1, 2}},
        {"a named clear behind the port's state", {clear_7, state_7, press_7}, {0, 1, 2}},
        {"a named clear behind another port's clear of all", {clear_8, press_7}, {0, 1}},
        {"a named clear behind the clear of all and a new dialog beside the port",
         {clear_7, start_beside_7, press_7},
         {0, 1}},
        {"music stopped again past a new dialog beside the port", {stop_7, start_beside_7, stop_7}, {0, 1}},
    };
    auto post = [](const message& m) {
        if (m[0] == "text") return post_server_message(str("<sns:Reset></sns:Reset>"));
        bus_values v(intern(m[0]), 8);
        for (size_t i = 1; i < m.size(); i++) {
            size_t equals = m[i].find('=');
            v.add(intern(m[i].substr(0, equals)), str(m[i].substr(equals + 1).c_str()));
        }
        post_server_values(std::move(v));
    };
    for (const test_case& c : cases) {
        clear_bus_queues();
        std::vector<str> expected;
        for (int i : c.queued) {
            clear_bus_queues();
            post(c.posted[static_cast<size_t>(i)]);
            expected.push_back(srv_queue_texts().front());
        }
        clear_bus_queues();
        for (const message& m : c.posted) post(m);
        std::vector<str> texts = srv_queue_texts();
        ASSERT_EQ(texts.size(), expected.size()) << c.what;
        for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(s(texts[i]), s(expected[i])) << c.what << " #" << i;
    }
    // A backlog is not walked at every post: a repeat that far back stays.
    clear_bus_queues();
    post(stop_7);
    for (int i = 0; i < 16; i++) post(clear_8);
    post(stop_7);
    EXPECT_EQ(srv_queue_texts().size(), 18u);
}

TEST(bus_text, helpers) {
    EXPECT_EQ(s(strip_namespace_prefix(str("env:Body"))), "Body");
    EXPECT_EQ(s(strip_namespace_prefix(str("Body"))), "Body");
    EXPECT_EQ(s(strip_namespace_prefix(str("a:b:c"))), "b");
    EXPECT_EQ(s(number_text(-7)), "-7");
    EXPECT_EQ(s(number_text(0)), "0");
    EXPECT_EQ(s(number_text(123456)), "123456");
    EXPECT_EQ(s(bool_text(true)), "true");
    EXPECT_EQ(s(bool_text(false)), "false");
    str out;
    append_bus_element(out, "From", str("\"A&B\" <sip:1@x>"));
    EXPECT_EQ(s(out), "<From>&quot;A&amp;B&quot; &lt;sip:1@x&gt;</From>");
}

TEST(bus_text, fields_of_a_body) {
    // Prefixes are dropped, values unescaped, a later element of a name
    // wins, unknown names are skipped and absent ones keep their value.
    str body(
        "text<sns:Call-ID>first</sns:Call-ID><Other>x</Other><!-- note -->"
        "<From>&lt;sip:1@x&gt;</From><Call-ID>a&amp;b</Call-ID><CallID>no</CallID>");
    str call_id, from, expires("kept"), empty("kept");
    read_bus_fields(body, {{"Call-ID", call_id}, {"From", from}, {"Expires", expires}});
    EXPECT_EQ(s(call_id), "a&b");
    EXPECT_EQ(s(from), "<sip:1@x>");
    EXPECT_EQ(s(expires), "kept");
    read_bus_fields(str(), {{"Call-ID", empty}});
    EXPECT_EQ(s(empty), "kept");
    std::map<str, str> all = read_bus_elements(body);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(s(element_value(all, "Call-ID")), "a&b");
}

}  // namespace
