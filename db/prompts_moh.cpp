// The language folder scan of the registry fill, the record of optional
// prompts per language, and the choice of a domain's music-on-hold source.
// Control side only (the fill, or under ctrl_run_mutex); reads files, never writes one.
#include "db/prompts_moh.h"

#include "core/file.h"
#include "core/str_format.h"
#include "db/db_table.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

std::set<str> prompt_files;

namespace {

// Prompts that only some languages have; the voice applications choose
// their wording by whether the prompt exists.
const char* const optional_prompts[] = {
    "aa_sales",
    "aa_support",
    "aa_accounting",
    "aa_investor",
    "aa_public",
    "aa_complain",
    "aa_marketing",
    "aa_procurement",
    "aa_repair",
    "aa_legal",
    "aa_reservations",
    "aa_laundry",
    "aa_housekeep",
    "aa_reception",
    "aa_roomservice",
    "aa_frontdesk",
    "aa_operator",
    "aa_customer",
    "aa_valet",
    "aa_fitness",
    "aa_healthclub",
    "aa_bar",
    "aa_medical",
    "aa_restaurant",
    "aa_airline",
    "aa_bus",
    "aa_shuttle",
    "aa_golf",
    "aa_tour",
    "aa_businesscenter",
    "aa_store",
    "aa_massage",
    "aa_luggage",
    "aa_concierge",
    "aa_bell_captain",
    "aa_voicemail",
    "aa_checkout",
    "aa_intcall",
    "aa_emergency",
    "aa_wakeup",
    "aa_toroom",
    "aa_other_inquiries",
    "aa_accounts_payable",
    "aa_accounts_receivables",
    "aa_bistro_division",
    "aa_branch_manager",
    "aa_equipment",
    "aa_food_service_manager",
    "aa_not_existing_customer",
    "aa_office_closed",
    "aa_place_order",
    "aa_please_note_options",
    "aa_receiving",
    "aa_receptionist",
    "aa_service_call",
    "aa_shipping",
    "aa_tech_support",
    "aa_warehouse",
    "aa_shipping_receiving",
    "aa_business_operation",
    "aa_business_dev",
    "aa_procurement2",
    "aa_std_practices",
    "aa_hr",
    "aa_president_office",
    "aa_national_account",
    "aa_ap_national_account",
    "aa_for_english",
    "aa_continue_english",
    "aa_for_french",
    "aa_setup_new_account",
    "aa_sales_division",
    "aa_retail_division",
    "aa_holiday",
    "aa_office_hours",
    "aa_welcome_1",
    "aa_welcome_2",
    "aa_welcome_3",
    "aa_welcome_4",
    "aa_welcome_5",
    "aa_coffee_operation",
    "aa_business_dev_national_account",
    "aa_talent_dev",
    "aa_hr_inquiries",
    "aa_national_account_billing",
    "aa_for_previous_menu",
    "aa_welcome_voicemail",
    "aa_national_procurement",
    "aa_more_info",
    "aa_other_sales_inquiries",
    "aa_payroll_benefit",
    "mb_to_move2",
    "mb_enter_choice2",
    "mb_saved2",
    "mb_to_mark_urgent",
    "mb_to_mark_private",
};
static_assert(sizeof optional_prompts / sizeof optional_prompts[0] == 96, "optional prompt list");

str prompt_path(const str& language, const str& name) { return str_format("audio_%s/%s.wav", &language, &name); }

// Readable and not empty. The size is enough: the content is not needed.
bool usable_file(const str& path) { return file_size(path) > 0; }

void append_word(str& list, const str& word) {
    if (!list.empty()) list += ' ';
    list += word;
}

}  // namespace

void add_prompt_file(const str& name, const str& language) {
    str path = prompt_path(language, name);
    if (usable_file(path)) prompt_files.insert(path);
}

void scan_language_prompts(const str& language) {
    for (const char* name : optional_prompts) add_prompt_file(str(name), language);
}

void scan_language_folders() {
    const str prefix("audio_");
    str listing = list_directory(str("."), true);
    str tones, prompts;
    while (!listing.empty()) {
        str line = listing.cut_line();
        str name = line.field(0, ' ');
        if (!line.field(1, ' ').equals("dir")) continue;
        if (name.length() <= prefix.length() || !name.left(prefix.length()).equals(prefix)) continue;
        str language = name.substr(prefix.length());
        if (language.equals("moh")) continue;
        if (usable_file(name + str("/ringback.wav"))) append_word(tones, language);
        if (usable_file(name + str("/bi_1.wav"))) {
            append_word(prompts, language);
            scan_language_prompts(language);
        }
    }
    mutex_hold hold(registry_mutex, "scan_language_folders", __LINE__);
    if (!tones.empty()) setting_values[setting::languages_tones] = tones;
    if (!prompts.empty()) setting_values[setting::languages_audio] = prompts;
    settings_changed();
}

bool prompt_available(const str& path, const str& language) {
    str second = path.field(1, '/');
    str base = path;
    if (!second.empty()) {
        base = second;
        for (int i = 0; i < second.length(); i++) {
            if (second.at(i) == '.') {
                base = second.left(i);
                break;
            }
        }
    }
    return prompt_files.count(prompt_path(language, base)) > 0;
}

str make_moh_source(const str& type, const str& parameter) {
    if (type.equals("wavein")) return type;
    if (parameter.empty()) return type;
    return type + str(":") + parameter.trim(str::lws);
}

str get_domain_moh(int domain_id) {
    const str domain_column("domain"), string_column("string");
    int row = domains.get_int(domain_id, "moh");
    if (row > 0 && mohs.has_row(row)) {
        str owner = mohs.get(row, domain_column);
        if (owner.empty() || owner.to_int() == domain_id) return mohs.get(row, string_column);
    }
    // The lowest row number: find would give the first of an index's run instead.
    std::set<int> shared = mohs.search(domain_column, str(), db_table::no_limit, 0, false);
    if (!shared.empty()) return mohs.get(*shared.begin(), string_column);
    return str("moh.wav");
}
