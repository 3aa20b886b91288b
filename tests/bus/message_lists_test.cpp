// The messages made from their lists: for every list, what its encoder
// sends is what its decoder reads back, as values handed across and as the
// text a queue shows, with every field filled (texts that need escaping,
// flags set) and with every field empty, when the fields sent only when
// filled stay out of the message.
#include <gtest/gtest.h>

#include <string>

#include "bus/dialog_event_messages.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "bus/dialog_start_messages.h"
#include "bus/media_routing_messages.h"
#include "bus/message_fields.h"
#include "bus/message_messages.h"
#include "bus/notify_messages.h"
#include "bus/playback_messages.h"
#include "bus/recording_messages.h"
#include "bus/registration_messages.h"
#include "bus/trunk_messages.h"
#include "bus/trunk_status_messages.h"
#include "tests/test_text.h"

namespace {

// Each text a value of its own that needs escaping; each flag set.
#define FILL(element, member, kind, form) FILL_##kind(member, #element)
#define FILL_text(member, element) sent.member = str(element) + str(" <a&b> \"x\"");
#define FILL_text_if(member, element) FILL_text(member, element)
#define FILL_flag(member, element) sent.member = true;
#define FILL_flag_if(member, element) FILL_flag(member, element)

// The fields a message carries with every field empty.
#define ALWAYS(element, member, kind, form) ALWAYS_##kind
#define ALWAYS_text +1
#define ALWAYS_text_if
#define ALWAYS_flag +1
#define ALWAYS_flag_if

#define SAME(element, member, kind, form) \
    EXPECT_TRUE(args.member == sent.member) << name << " " << how << " " << #element;

// Encodes the struct, reads it back from the values and from their text,
// and compares every member; the count of the fields sent is checked too.
#define ROUND_TRIP(Struct, NAME, FIELDS)                                                \
    {                                                                                   \
        NAME, [](bool filled) {                                                         \
            const char* name = NAME;                                                    \
            Struct sent;                                                                \
            if (filled) {                                                               \
                FIELDS(FILL)                                                            \
            }                                                                           \
            bus_values values = [&] {                                                   \
                const Struct& args = sent;                                              \
                return BUS_ENCODE(NAME, FIELDS, BUS_SEND);                              \
            }();                                                                        \
            EXPECT_STREQ(values.name, NAME);                                            \
            size_t always = 0 FIELDS(ALWAYS);                                           \
            size_t all = 0 FIELDS(BUS_COUNT);                                           \
            EXPECT_EQ(values.fields.size(), filled ? all : always) << name;             \
            str text = bus_values_text(values);                                         \
            EXPECT_EQ(s(text).rfind("<sns:" + std::string(NAME) + ">", 0), 0u) << name; \
            for (const char* how : {"values", "text"}) {                                \
                Struct args;                                                            \
                if (std::string(how) == "values") {                                     \
                    read_message(values, args);                                         \
                } else {                                                                \
                    str body = bus_values_body(values);                                 \
                    read_message(body, args);                                           \
                }                                                                       \
                FIELDS(SAME)                                                            \
            }                                                                           \
        }                                                                               \
    }

// The decoder's reading, as the handlers do it, flags by bus_flag.
#define READ_LIST(Struct, FIELDS)                                     \
    template <typename Body>                                          \
    void read_message(const Body& body, Struct& args) {               \
        [[maybe_unused]] struct { FIELDS(BUS_FLAG_TEXT) } flag_texts; \
        read_bus_fields(body, {FIELDS(BUS_READ)});                    \
        FIELDS(BUS_TAKE_FLAG)                                         \
    }

#define LISTS(LIST)                                                                                           \
    LIST(start_dialog_args, "StartDialog", START_DIALOG_FIELDS)                                               \
    LIST(get_dialog_policy_args, "GetDialogPolicy", GET_DIALOG_POLICY_FIELDS)                                 \
    LIST(set_dialog_policy_args, "SetDialogPolicy", SET_DIALOG_POLICY_FIELDS)                                 \
    LIST(update_cid_args, "UpdateCID", UPDATE_CID_FIELDS)                                                     \
    LIST(get_dialog_state_args, "GetDialogState", GET_DIALOG_STATE_FIELDS)                                    \
    LIST(set_dialog_state_args, "SetDialogState", SET_DIALOG_STATE_FIELDS)                                    \
    LIST(set_codecs_args, "SetCodecs", SET_CODECS_FIELDS)                                                     \
    LIST(dialog_response_args, "DialogResponse", DIALOG_RESPONSE_FIELDS)                                      \
    LIST(dialog_hangup_args, "DialogHangup", DIALOG_HANGUP_FIELDS)                                            \
    LIST(set_dialog_timeout_args, "SetDialogTimeout", SET_DIALOG_TIMEOUT_FIELDS)                              \
    LIST(dialog_timeout_report_args, "DialogTimoutReport", DIALOG_TIMEOUT_REPORT_FIELDS)                      \
    LIST(set_dialog_credentials_args, "SetDialogCredentials", SET_DIALOG_CREDENTIALS_FIELDS)                  \
    LIST(request_password_args, "RequestPassword", REQUEST_PASSWORD_FIELDS)                                   \
    LIST(send_password_args, "SendPassword", SEND_PASSWORD_FIELDS)                                            \
    LIST(set_password_args, "SetPassword", SET_PASSWORD_FIELDS)                                               \
    LIST(set_dialog_cid_args, "SetDialogCID", SET_DIALOG_CID_FIELDS)                                          \
    LIST(rtp_send_codec_args, "RtpSendCodec", RTP_SEND_CODEC_FIELDS)                                          \
    LIST(dialog_end_args, "DialogEND", DIALOG_END_FIELDS)                                                     \
    LIST(delete_call_port_args, "DeleteCallPort", DELETE_CALL_PORT_FIELDS)                                    \
    LIST(clear_dialog_timeout_args, "ClearDialogTimeout", CLEAR_DIALOG_TIMEOUT_FIELDS)                        \
    LIST(dialog_hold_args, "DialogHold", DIALOG_HOLD_FIELDS)                                                  \
    LIST(dialog_refer_args, "DialogRefer", DIALOG_REFER_FIELDS)                                               \
    LIST(dialog_dtmf_args, "DialogDTMF", DIALOG_DTMF_FIELDS)                                                  \
    LIST(dialog_eof_args, "DialogEOF", DIALOG_EOF_FIELDS)                                                     \
    LIST(dialog_rec_args, "DialogRec", DIALOG_REC_FIELDS)                                                     \
    LIST(cmc_args, "CMC", CMC_FIELDS)                                                                         \
    LIST(send_reinvite_args, "SendReinvite", SEND_REINVITE_FIELDS)                                            \
    LIST(send_hold_args, "SendHold", SEND_HOLD_FIELDS)                                                        \
    LIST(set_recording_args, "SetRecording", SET_RECORDING_FIELDS)                                            \
    LIST(set_mute_recording_args, "SetMuteRecording", SET_MUTE_RECORDING_FIELDS)                              \
    LIST(change_record_filename_args, "ChangeRecordFilename", CHANGE_RECORD_FILENAME_FIELDS)                  \
    LIST(delete_file_args, "DeleteFile", DELETE_FILE_FIELDS)                                                  \
    LIST(file_written_args, "FileWritten", FILE_WRITTEN_FIELDS)                                               \
    LIST(set_playback_speed_args, "SetPlaybackSpeed", SET_PLAYBACK_SPEED_FIELDS)                              \
    LIST(set_moh_file_args, "SetMohFile", SET_MOH_FILE_FIELDS)                                                \
    LIST(play_conference_announcement_args, "PlayConferenceAnnoucement", PLAY_CONFERENCE_ANNOUNCEMENT_FIELDS) \
    LIST(get_register_policy_args, "GetRegisterPolicy", GET_REGISTER_POLICY_FIELDS)                           \
    LIST(register_request_args, "RegisterRequest", REGISTER_REQUEST_FIELDS)                                   \
    LIST(rru_args, "RRU", RRU_FIELDS)                                                                         \
    LIST(register_expires_args, "RegisterExpires", REGISTER_EXPIRES_FIELDS)                                   \
    LIST(set_register_policy_args, "SetRegisterPolicy", SET_REGISTER_POLICY_FIELDS)                           \
    LIST(register_response_args, "RegisterResponse", REGISTER_RESPONSE_FIELDS)                                \
    LIST(send_notify_args, "SendNotify", SEND_NOTIFY_FIELDS)                                                  \
    LIST(send_refer_args, "SendRefer", SEND_REFER_FIELDS)                                                     \
    LIST(send_notify_talk_args, "SendNotifyTalk", SEND_NOTIFY_TALK_FIELDS)                                    \
    LIST(send_notify_dialog_args, "SendNotifyDialog", SEND_NOTIFY_DIALOG_FIELDS)                              \
    LIST(send_aoc_args, "SendAOC", SEND_AOC_FIELDS)                                                           \
    LIST(trunk_name_args, "DeleteTrunk", TRUNK_NAME_FIELDS)                                                   \
    LIST(trunk_status_args, "TrunkStatus", TRUNK_STATUS_FIELDS)                                               \
    LIST(admin_email_args, "AdminEmail", ADMIN_EMAIL_FIELDS)                                                  \
    LIST(blacklist_adr_args, "BlackListAdr", BLACKLIST_ADR_FIELDS)                                            \
    LIST(rejected_certificate_args, "ReportRejectedCertificate", REJECTED_CERTIFICATE_FIELDS)                 \
    LIST(message_args, "Message", MESSAGE_FIELDS)                                                             \
    LIST(tapi_args, "TAPI", TAPI_FIELDS)                                                                      \
    LIST(clear_rtp_dest_args, "ClearRTPDest", CLEAR_RTP_DEST_FIELDS)                                          \
    LIST(move_ivr_args, "MoveIVR", MOVE_IVR_FIELDS)                                                           \
    LIST(call_mute_args, "CallMute", CALL_MUTE_FIELDS)                                                        \
    LIST(conf_mute_args, "ConfMute", CONF_MUTE_FIELDS)                                                        \
    LIST(fax_detection_args, "FaxDetection", FAX_DETECTION_FIELDS)                                            \
    LIST(start_t38_args, "StartT38", START_T38_FIELDS)                                                        \
    LIST(setup_trunk_args, "SetupTrunk", SETUP_TRUNK_FIELDS)

#define READER(Struct, NAME, FIELDS) READ_LIST(Struct, FIELDS)
LISTS(READER)

struct list_case {
    const char* name;
    void (*check)(bool filled);
};

#define CASE(Struct, NAME, FIELDS) ROUND_TRIP(Struct, NAME, FIELDS),
const list_case cases[] = {LISTS(CASE)};

TEST(message_lists, what_is_sent_is_read_back) {
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(true);
        c.check(false);
    }
}

// A list's element names go across exactly as written, in the list's order.
TEST(message_lists, elements_go_in_the_order_of_the_list) {
    set_recording_args args{.call_id = str("5"), .id = str("r"), .file = str("f"), .duration = str("60")};
    EXPECT_EQ(s(BUS_ENCODE_TEXT("SetRecording", SET_RECORDING_FIELDS, BUS_SEND)),
              "<sns:SetRecording><CallID>5</CallID><ID>r</ID><RecordCompress>false</RecordCompress>"
              "<RecordFile>f</RecordFile><Duration>60</Duration><Append>false</Append></sns:SetRecording>");
}

// An element written with its prefix goes across so and is read by its
// local name.
TEST(message_lists, a_prefixed_element_is_read_by_its_local_name) {
    register_request_args args{.callid = str("r1@h"), .body = str("<x/>")};
    str text = BUS_ENCODE_TEXT("RegisterRequest", REGISTER_REQUEST_FIELDS, BUS_SEND);
    EXPECT_NE(s(text).find("<env:Body>&lt;x/&gt;</env:Body></sns:RegisterRequest>"), std::string::npos) << s(text);
    register_request_args read;
    read_message(bus_values_body(BUS_ENCODE("RegisterRequest", REGISTER_REQUEST_FIELDS, BUS_SEND)), read);
    EXPECT_EQ(s(read.body), "<x/>");
    EXPECT_EQ(s(read.callid), "r1@h");
}

}  // namespace
