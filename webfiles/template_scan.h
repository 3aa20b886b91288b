// The one scanner of the template language that pages and mails share:
// it copies a template into the output and hands each "ssi" command, each
// "lng" item and (on pages) each loop to its host, and it keeps the
// blocks that hide the output while their test fails. Pages and mails grew
// apart in how they mark their commands; template_syntax holds the
// differences, and page_syntax and mail_syntax are the two in use. What a
// command, a translation or a loop appends is never scanned again. Runs
// under whatever lock the host holds (ctrl_run_mutex for both).
//
// The host is a class with
//   bool output_on();              // no block hides the output
//   bool stopped();                // the scan ends here (a page's error status)
//   int command(const str& text);  // runs a command, appending to the output
//                                  // itself; 1 drops the attribute it stood
//                                  // in (at_brace only)
//   str translate(const str& text);
//   void loop(const str& head, const str& body);  // only with loops
#pragma once

#include <string_view>

#include "core/str.h"

enum class template_markers {
    // "{ssi" and "{lng" in lower case right at the brace; the byte after
    // the marker is skipped and the text up to the next "}" is trimmed.
    // Any other "{" is copied and the scan goes on after it (pages).
    at_brace,
    // The braced text's first word, in any case, names the kind ("ssi",
    // "lng"): the further words are the command, the second word alone the
    // item. Any other braced text is copied whole, braces and all, and the
    // scan goes on after its "}". A command's result is not looked at
    // (mails).
    first_word,
};

struct template_syntax {
    template_markers markers;
    // A command written inside "<!-- ... -->" loses the comment's marks and
    // the blanks beside them (pages).
    bool comments;
    // "{loop start head}body{loop end}" hands the body to the host's loop
    // (pages).
    bool loops;
};

inline constexpr template_syntax page_syntax{template_markers::at_brace, true, true};
inline constexpr template_syntax mail_syntax{template_markers::first_word, false, false};

// ---- blocks ---------------------------------------------------------------

// The count of the blocks that hide the output: 0 while it is on. A start
// whose test hides its content raises it; an end whose test hides lowers
// it again. An end that hides while no block is open changes nothing and
// returns false, so that the host may report it.
inline void start_template_block(int& hidden, bool hide) {
    if (hide) hidden++;
}
inline bool end_template_block(int& hidden, bool hide) {
    if (!hide) return true;
    if (hidden == 0) return false;
    hidden--;
    return true;
}

// ---- the scan -------------------------------------------------------------

namespace template_scan_detail {

constexpr std::string_view ssi_marker = "{ssi";
constexpr std::string_view lng_marker = "{lng";
constexpr std::string_view loop_start_marker = "{loop start";
constexpr std::string_view loop_end_marker = "{loop end";
constexpr std::string_view comment_open = "<!--";
constexpr std::string_view comment_close = "-->";

inline const str& blanks() {
    static const str set(" \t\r\n");
    return set;
}
inline const str& word_ends() {
    static const str set(" \r\n");
    return set;
}

// The marker's inner text: after the marker and the one byte that follows
// it, up to the closing brace, trimmed; empty when the brace follows the
// marker directly.
inline str inner_text(const str& text, size_t open, size_t marker_length, size_t close) {
    size_t from = open + marker_length + 1;
    if (close <= open + marker_length || from >= close) return str();
    return text.substr(static_cast<int>(from), static_cast<int>(close - from)).trim(blanks());
}

// Result 1 of a command: the output loses its last blank and what follows,
// which removes the attribute the command stood in.
inline void cut_back_to_blank(str& out) {
    std::string_view b(out.data(), static_cast<size_t>(out.length()));
    size_t at = b.find_last_of(' ');
    if (at == std::string_view::npos || at == 0)
        out.clear();
    else
        out = out.left(static_cast<int>(at));
}

}  // namespace template_scan_detail

// Scans the text into out with the host's commands, translations and loops.
template <template_syntax syntax, class Host>
void scan_template(Host& host, str& out, const str& text) {
    using namespace template_scan_detail;
    std::string_view t(text.data(), static_cast<size_t>(text.length()));
    auto piece = [&text](size_t from, size_t to) {
        return text.substr(static_cast<int>(from), static_cast<int>(to - from));
    };
    size_t pos = 0;
    for (;;) {
        if (host.stopped()) return;
        size_t open = t.find('{', pos);
        if (open == std::string_view::npos) break;
        if constexpr (syntax.markers == template_markers::first_word) {
            size_t close = t.find('}', open);
            if (close == std::string_view::npos) break;
            if (host.output_on()) out += piece(pos, open);
            str content = piece(open + 1, close);
            str kind = content.word(0, word_ends());
            if (kind.equals_nocase("ssi")) {
                host.command(content.words_from(1, word_ends()));
            } else if (kind.equals_nocase("lng")) {
                if (host.output_on()) out += host.translate(content.word(1, word_ends()).trim(blanks()));
            } else if (host.output_on()) {
                out += piece(open, close + 1);
            }
            pos = close + 1;
            continue;
        }
        std::string_view at = t.substr(open);
        if (at.starts_with(ssi_marker)) {
            size_t close = t.find('}', open + ssi_marker.size());
            if (close == std::string_view::npos) break;
            size_t copy_to = open;
            if constexpr (syntax.comments) {
                // "<!--" and the blanks between it and the marker are dropped.
                size_t back = open;
                while (back > pos && t[back - 1] == ' ') back--;
                if (back >= pos + comment_open.size() && t.substr(back - comment_open.size(), 4) == comment_open)
                    copy_to = back - comment_open.size();
            }
            if (host.output_on()) out += piece(pos, copy_to);
            int result = host.command(inner_text(text, open, ssi_marker.size(), close));
            size_t after = close + 1;
            if (result == 1) {
                if (after < t.size() && t[after] == '"') after++;
                cut_back_to_blank(out);
            }
            pos = after;
            if constexpr (syntax.comments) {
                size_t next = after;
                while (next < t.size() && t[next] == ' ') next++;
                if (t.substr(next).starts_with(comment_close)) pos = next + comment_close.size();
            }
        } else if (at.starts_with(lng_marker)) {
            size_t close = t.find('}', open + lng_marker.size());
            if (close == std::string_view::npos) break;
            if (host.output_on()) {
                out += piece(pos, open);
                out += host.translate(inner_text(text, open, lng_marker.size(), close));
            }
            pos = close + 1;
        } else if (syntax.loops && at.starts_with(loop_start_marker)) {
            size_t close = t.find('}', open + loop_start_marker.size());
            if (close == std::string_view::npos) break;
            size_t end = t.find(loop_end_marker, close + 1);
            if (end == std::string_view::npos) break;
            size_t end_close = t.find('}', end + loop_end_marker.size());
            if (end_close == std::string_view::npos) break;
            if (host.output_on()) out += piece(pos, open);
            str head = piece(open + loop_start_marker.size(), close).trim(blanks());
            if constexpr (syntax.loops) host.loop(head, piece(close + 1, end));
            pos = end_close + 1;
        } else {
            if (host.output_on()) out += piece(pos, open + 1);
            pos = open + 1;
        }
    }
    // The rest, markers that lack their closing parts included; not while a
    // block hides the output, so a template that ends inside a hidden block
    // does not show its tail.
    if (host.output_on()) out += text.substr(static_cast<int>(pos));
}
