// Phone identification by User-Agent and MAC address, the bindings of MAC
// addresses to accounts, and the phones that wait for the administrator.
#include "provisioning/phone_identity.h"

#include <algorithm>

#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "provisioning/definitions.h"
#include "settings/settings_registry.h"

std::map<str, pending_phone> pending_phones;
std::map<str, int> lent_extensions;

namespace {

struct variant_texts {
    int category;
    const char* in_name;
    const char* not_in_arp;
    const char* from_arp;
    const char* no_vendor;
    const char* no_mac;
    const char* finding;
};
const variant_texts tftp_texts = {log_tftp,
                                  "TFTP: MAC address %s in the filename",
                                  "TFTP: MAC address for IP %s is not in the ARP table",
                                  "TFTP: extracted MAC address %s for IP %s from ARP table",
                                  "TFTP: File %s could not identify phone vendor for MAC address %s",
                                  "TFTP: File %s, could not identify phone vendor, no MAC",
                                  "TFTP: finding %s for vendor %s, MAC address %s"};
const variant_texts http_texts = {log_webserver,
                                  "HTTP: MAC address %s in the filename",
                                  "HTTP: MAC address for IP %s is not in the ARP table",
                                  "HTTP: extracted MAC address %s for IP %s from ARP table",
                                  "HTTP: File %s could not identify phone vendor for MAC %s",
                                  "HTTP: File %s, could not identify phone vendor, no MAC",
                                  "HTTP: finding %s for vendor %s, MAC %s"};

// The MAC written in a file name: from its second dash-separated field up
// to the first dot, leading fields dropped while it is too long.
str mac_in_file_name(const str& name) {
    str candidate = name.fields_from(1, '-').field(0, '.');
    for (int i = 0; i < 5 && candidate.length() > 12; i++) candidate = candidate.fields_from(1, '-');
    return candidate.to_upper();
}

// Accounts ordered by name; of two with the same name the later row stays.
std::vector<int> by_account_name(const std::vector<int>& accounts) {
    std::map<str, int> ordered;
    for (int account : accounts) ordered[user_name(account)] = account;
    std::vector<int> out;
    for (const auto& entry : ordered) out.push_back(entry.second);
    return out;
}

// The accounts of the extensions whose mac column is the mark.
std::vector<int> marked_accounts(const str& mark) {
    std::vector<int> accounts;
    for (int row : extensions.search("mac", mark, db_table::no_limit, 0, false)) {
        int account = users.find("type", str("extensions"), "id", str(row, 0));
        if (account) accounts.push_back(account);
    }
    return by_account_name(accounts);
}

std::vector<int> unregistered(const std::vector<int>& accounts) {
    std::vector<int> out;
    for (int account : accounts)
        if (registrations_of_user(account, str()).empty()) out.push_back(account);
    return out;
}

void bind_for_good(const str& mac, int account) {
    str uri = user_sip_uri(account, 0);
    log_line(log_tftp, level_notice, "TFTP: Bound (permanent) %s to %s", &mac, &uri);
    set_extension_value(account, str("mac"), mac);
}

}  // namespace

namespace {

// The first pattern of pnp_ua that occurs in the text, or none.
const str* user_agent_pattern(const str& user_agent) {
    for (const str& pattern : pnp_ua)
        if (!regex_replace(user_agent, str_format("!%s!m!", &pattern)).empty()) return &pattern;
    return nullptr;
}

}  // namespace

bool is_phone_user_agent(const str& user_agent) { return user_agent_pattern(user_agent) != nullptr; }

str vendor_by_user_agent(const str& user_agent) {
    const str* pattern = user_agent_pattern(user_agent);
    if (!pattern) return str();
    auto found = pnp_ua_vendors.find(*pattern);
    return found == pnp_ua_vendors.end() ? str() : found->second;
}

str vendor_by_mac(const str& mac) {
    auto found = pnp_mac_ranges.find(mac.left(6).to_upper());
    return found == pnp_mac_ranges.end() ? str() : found->second;
}

phone_identity identify_phone(const str& file_name, const str& address, phone_request variant) {
    const variant_texts& t = variant == phone_request::tftp ? tftp_texts : http_texts;
    phone_identity found;
    str use_mac = ctrl_read_registry(setting::pnp_use_mac);
    if (variant == phone_request::http)
        log_line(t.category, level_packet, "HTTP: Trust MAC address is set to %S",
                 use_mac == "true" ? "true" : "false");
    if (use_mac != "true") return found;
    str candidate;
    if (ctrl_read_registry(setting::insecure_prov) == "true") {
        candidate = mac_in_file_name(file_name);
        str shown = candidate.empty() ? str("not found") : candidate;
        log_line(t.category, level_trace, t.in_name, &shown);
    }
    str address_text = ip_adr_to_text(address, true);
    if (candidate.empty()) {
        candidate = get_mac_from_arp(address);
        if (candidate.empty())
            log_line(t.category, level_trace, t.not_in_arp, &address_text);
        else
            log_line(t.category, level_trace, t.from_arp, &candidate, &address_text);
    }
    str vendor = candidate.empty() ? str() : vendor_by_mac(candidate);
    if (vendor.empty()) {
        if (!candidate.empty())
            log_line(t.category, level_verbose, t.no_vendor, &file_name, &candidate);
        else
            log_line(t.category, level_verbose, t.no_mac, &file_name);
        return found;
    }
    found.mac = candidate;
    found.vendor = vendor;
    log_line(t.category, level_trace, t.finding, &file_name, &vendor, &candidate);
    return found;
}

std::vector<int> find_accounts_for_mac(const str& mac) {
    if (mac.empty()) return {};
    std::set<int> rows = macs.search("adr", mac, db_table::no_limit, 0, false);
    if (!rows.empty()) {
        std::vector<int> accounts;
        for (int row : rows) {
            int account = macs.get_int(row, "user");
            if (account) accounts.push_back(account);
        }
        return by_account_name(accounts);
    }
    auto lent = lent_extensions.find(mac);
    if (lent != lent_extensions.end()) {
        // Lent until the extension's own phone registers.
        if (registrations_of_user(lent->second, str()).empty()) {
            log_line(log_tftp, level_notice, "TFTP: Bound (temporarily) %s to %d", &mac, lent->second);
            return {lent->second};
        }
        lent_extensions.erase(lent);
    }
    // Whoever can reach the provisioning port could otherwise take a marked
    // extension with its credentials: the phone waits for the administrator.
    for (const char* mark : {"$", "*", "?"}) {
        std::vector<int> offered = marked_accounts(str(mark));
        if (mark[0] == '?') offered = unregistered(offered);
        if (offered.empty()) continue;
        pending_phone& pending = pending_phones[mac];
        bool is_new = pending.mark.empty();
        pending.mark = str(mark);
        pending.accounts = offered;
        if (is_new)
            log_line(log_tftp, level_notice, "TFTP: MAC %s waits for the administrator to bind it (%S)", &mac, mark);
        return {};
    }
    return {};
}

bool approve_pending_phone(const str& mac) {
    auto found = pending_phones.find(mac);
    if (found == pending_phones.end()) return false;
    pending_phone pending = found->second;
    pending_phones.erase(found);
    if (pending.mark == "$") {
        for (int account : marked_accounts(str("$"))) bind_for_good(mac, account);
        return true;
    }
    if (pending.mark == "*") {
        std::vector<int> marked = marked_accounts(str("*"));
        if (!marked.empty()) bind_for_good(mac, marked.front());
        return true;
    }
    std::vector<int> free_ones = unregistered(marked_accounts(str("?")));
    if (!free_ones.empty()) lent_extensions[mac] = free_ones.front();
    return true;
}

void load_mac_bindings() {
    macs.delete_all();
    for (int account : users.search("type", str("extensions"), db_table::no_limit, 0, false)) {
        str value = get_extension_setting(account, "mac");
        for (int i = 0;; i++) {
            str piece = value.word(i, str(" ,;\t\r\n"));
            if (piece.empty()) break;
            str address;
            for (int j = 0; j < piece.length(); j++)
                if (is_hex_digit(piece.at(j))) address += piece.at(j);
            if (address.length() != 12) continue;
            int row = macs.new_row(false);
            if (!row) return;
            macs.set(row, "adr", address.to_upper(), db_table::in_memory, db_table::silently);
            macs.set(row, "user", str(account, 0), db_table::in_memory, db_table::silently);
        }
    }
}
