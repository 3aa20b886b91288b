// The hub that republishes an account's state whenever its calls, owner
// or shown settings change: the lamps of the buttons that show it, its
// dialog and presence subscriptions, its cell buttons and connected-call
// count (with the camp-on callbacks that wait for it), an agent group's
// call directory, the domain's account-state watchers, the call long polls
// and the pushed pages; and the first bodies of event-list subscriptions.
// Control side, under ctrl_run_mutex.
#pragma once

#include <map>
#include <set>

#include "core/str.h"

// Registration 0: the account's state changed, every watcher hears it
// when its dialogs changed. Otherwise the one new subscription (a
// `registrations` row) gets its first body.
void notify_account_state(int account, int registration);
void notify_registered_account_state(int account, int registration);
// The same, with forced also when the account's dialogs are as last sent
// (a change the dialogs do not show, such as do-not-disturb).
void republish_account_state(int account, int registration, bool forced);
// The setting buttons (dnd, redirect, cell, login) of the account's profile.
void refresh_setting_buttons(int account);
// The account's message-waiting state changed (or was looked at): its
// setting buttons, and every "mwi" button that shows the account.
void refresh_mwi_buttons(int account);

// The extensions of the domain (other than the subscriber) that match the
// subscriber's `buddies` or `presence` patterns and admit it as a watcher,
// by account name.
std::map<str, int> find_buddies(int domain, int subscriber, const str& setting);
void add_subscription_index(int account, int registration, const str& event);
// The first bodies of a list subscription: a multipart dialog-info body,
// or the RLMI list of a presence list; both rebuild the list's `regidx`.
void notify_buddy_list_dialogs(int subscriber, int registration);
void notify_buddy_list_presence(int subscriber, int registration);

// The PIDF document of the account's calls and do-not-disturb.
str presence_document(int account, const str& note, bool on_the_phone);

// The semaphore ids of pushed pages, by the account they show; signalled
// on every change of the account.
extern std::map<int, std::set<int>> account_page_waiters;
