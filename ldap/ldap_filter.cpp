// Decoding of search filters into their tree. Every member is taken off
// its parent's content with ber_decode, so nothing is read past it.
#include "ldap/ldap_filter.h"

#include "ldap/ber.h"

namespace {

bool parse_at(int tag, const str& content, ldap_filter& filter, int depth);
// An AttributeValueAssertion: attributeDesc and assertionValue.
bool parse_assertion(const str& content, ldap_filter& filter);
// The walk of a substrings filter: OCTET STRINGs are attribute names;
// "cn" or "telephoneNumber" followed by a SEQUENCE gives the text.
bool parse_substrings(const str& content, ldap_filter& filter);

}  // namespace

bool parse_ldap_filter(int tag, const str& content, ldap_filter& filter) {
    filter = ldap_filter();
    return parse_at(tag, content, filter, 0);
}

bool begins_with_nocase(const str& text, const str& prefix) {
    if (prefix.length() > text.length()) return false;
    if (prefix.empty()) return true;
    return begins_with_nocase(text.data(), text.length(), prefix.data(), prefix.length());
}

namespace {

bool parse_at(int tag, const str& content, ldap_filter& filter, int depth) {
    if (depth > ldap_filter_max_depth) return false;
    // Filters are context-specific: class bits 10, the rest of the tag
    // the choice (constructed for and, or, not, substrings, assertions).
    if ((tag & 0xC0) != 0x80) return false;
    int choice = tag & 0x1F;
    if (choice > static_cast<int>(ldap_filter_type::extensible)) return false;
    filter.type = static_cast<ldap_filter_type>(choice);
    filter.tag = tag;
    switch (filter.type) {
    case ldap_filter_type::and_:
    case ldap_filter_type::or_:
    case ldap_filter_type::not_: {
        str rest = content;
        while (!rest.empty()) {
            if (static_cast<int>(filter.children.size()) >= ldap_filter_max_members) return false;
            int member_tag = 0;
            str member;
            if (ber_decode(rest, member_tag, member) != ber_status::complete) return false;
            filter.children.emplace_back();
            if (!parse_at(member_tag, member, filter.children.back(), depth + 1)) return false;
        }
        if (filter.type == ldap_filter_type::not_) return filter.children.size() == 1;
        return true;
    }
    case ldap_filter_type::present: filter.attribute = content; return true;
    case ldap_filter_type::substrings: return parse_substrings(content, filter);
    case ldap_filter_type::extensible: return true;  // never matched; its parts are not needed
    default: return parse_assertion(content, filter);
    }
}

bool parse_assertion(const str& content, ldap_filter& filter) {
    str rest = content;
    int tag = 0;
    if (ber_decode(rest, tag, filter.attribute) != ber_status::complete) return false;
    return ber_decode(rest, tag, filter.value) == ber_status::complete;
}

bool parse_substrings(const str& content, ldap_filter& filter) {
    str rest = content;
    while (!rest.empty()) {
        int tag = 0;
        str element;
        if (ber_decode(rest, tag, element) != ber_status::complete) return false;
        if (tag != ber_tag::octet_string) continue;
        if (!element.equals_nocase("cn") && !element.equals_nocase("telephoneNumber")) continue;
        filter.attribute = element;
        int list_tag = 0;
        str list;
        str after = rest;
        if (ber_decode(after, list_tag, list) != ber_status::complete) return false;
        if (list_tag != ber_tag::sequence) continue;
        int first_tag = 0;
        str first;
        if (ber_decode(list, first_tag, first) != ber_status::complete) return false;
        filter.value = first;
        filter.substring_tag = first_tag;
        filter.searchable = true;
        return true;
    }
    return true;
}

}  // namespace
