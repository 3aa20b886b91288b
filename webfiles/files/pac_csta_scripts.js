// The console's call control: places a call from the console's own phone,
// picks up a call ringing at a watched extension and clears a call, each as
// one CSTA request inside a SOAP envelope posted to the AJAX action "csta".
// The server acts only for the console's own account.
var pac_csta = (function () {
    "use strict";

    var namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
            .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
    }

    function envelope(command, fields) {
        var inner = "";
        for (var i = 0; i < fields.length; i++)
            inner += "<csta:" + fields[i][0] + ">" + escaped(fields[i][1]) + "</csta:" + fields[i][0] + ">";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" xmlns:csta=\"" +
            namespace + "\"><SOAP-ENV:Body><csta:" + command + ">" + inner + "</csta:" + command +
            "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    }

    function token() {
        return document.body.getAttribute("data-token") || "";
    }

    // done(ok) with whether the server carried the request out.
    function send(command, fields, done) {
        var request = new XMLHttpRequest();
        request.open("POST", "ajax.htm?action=csta&cmd=" + encodeURIComponent(command), true);
        // Plain text: the body is for the AJAX action, not the SOAP entry
        // of the web server.
        request.setRequestHeader("Content-Type", "text/plain; charset=utf-8");
        request.setRequestHeader("X-Tarvelo-Token", token());
        request.onreadystatechange = function () {
            if (request.readyState !== 4) return;
            if (done) done(request.status === 200, request.status);
        };
        request.send(envelope(command, fields));
    }

    return {
        envelope: envelope,
        make_call: function (own, number, done) {
            send("MakeCall", [["callingDevice", own], ["calledDirectoryNumber", number]], done);
        },
        pickup: function (own, ringing, done) {
            send("DirectedPickup", [["requestingDevice", own], ["ringingUser", ringing]], done);
        },
        clear_call: function (call_id, done) {
            send("ClearCall", [["callToBeCleared", call_id]], done);
        }
    };
})();
