// The web client's requests to "ajax.htm": ask() for reading, change()
// for state changes (a POST with the session's token in the header).
// Both answer jQuery promises of the answer's XML document (or text).
WAC.ajax = {
    ask: function (action, args) {
        return $.ajax({url: "ajax.htm", data: $.extend({action: action}, args || {}), dataType: "xml",
                       cache: false, timeout: 130000});
    },
    change: function (action, args, body) {
        var url = "ajax.htm?" + $.param($.extend({action: action}, args || {}));
        return $.ajax({url: url, method: "POST", data: body === undefined ? "token=" + encodeURIComponent(WAC.utils.token())
                                                                         : body,
                       contentType: body === undefined ? "application/x-www-form-urlencoded" : "text/plain; charset=utf-8",
                       headers: {"X-Tarvelo-Token": WAC.utils.token()}, processData: false, dataType: "text"});
    }
};
