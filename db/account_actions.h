// Returning an extension to its factory state and the account actions of
// the account list: deleting messages, rebooting or resynchronising phones,
// disabling and enabling. Control side, under ctrl_run_mutex; every column
// a reset empties passes through the settings writer, so that mirrors,
// timers and phones follow.
#pragma once

// Empties the extension (recordings, messages, address book, every column);
// with keep, the credentials, MAC and button profile are written back.
void reset_extension(int account, bool keep);
// The same for the domain-wide reset: keeps credentials and MAC only, and
// deletes the extension's own unnamed button profile first.
void copy_extension_reset(int account, bool keep);
// Every message through the voicemail, then the message-waiting state.
void delete_user_messages(int account);
// The actions on the account of an alias; nothing for an alias without one.
void reboot_user_phones(int alias);
void resync_user_phones(int alias);
void disable_user(int alias);
void enable_user(int alias);
