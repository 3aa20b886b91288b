// Corrections of what a person types into the dial box before it is
// dialled: a "sip:" prefix and the blanks, dashes, dots, slashes and
// brackets that people write into numbers go; what is left must be
// digits, letters or * # + (with "@" and a domain, if given). The empty
// text means the input cannot be dialled.
WAC.correct_number = function (text) {
    var parts = String(text || "").trim().replace(/^sips?:/i, "").split("@");
    if (parts.length > 2) return "";
    var user = parts[0].replace(/[\s\-.\/()]/g, "");
    if (!/^[0-9A-Za-z*#+_]+$/.test(user)) return "";
    if (parts.length === 1) return user;
    return /^[0-9A-Za-z.\-]+$/.test(parts[1]) ? user + "@" + parts[1] : "";
};
