// Call control from the monitor page: the CSTA requests that the AJAX
// action "csta" carries out for a logged-in user (MakeCall, ClearCall,
// DirectedPickup), each sent as a SOAP envelope in a POST.
Monitor.csta = (function () {
    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }

    function envelope(command, fields) {
        var body = "";
        for (var name in fields)
            if (Object.prototype.hasOwnProperty.call(fields, name))
                body += "<" + name + ">" + escaped(fields[name]) + "</" + name + ">";
        return '<?xml version="1.0"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/">' +
               "<env:Body><" + command + ">" + body + "</" + command + "></env:Body></env:Envelope>";
    }

    // The server answers a refused request with a status other than 200.
    function send(command, fields, done) {
        Monitor.server.change("csta", {cmd: command}, envelope(command, fields), function () {
            Monitor.server.status("");
            if (done) done();
        }, function () {
            Monitor.server.status("csta_failed");
        });
    }

    // The own phone as an address: the login's account with its domain
    // (the page carries it), so that the server finds it in this domain.
    function own() {
        var login = document.body.getAttribute("data-account") || "";
        var me = Monitor.extensions.me();
        if (!me) return "";
        return login.indexOf("@") > 0 ? me.account + login.substring(login.indexOf("@")) : me.account;
    }

    return {
        envelope: envelope,
        // Rings the own phone first, then calls the number from it.
        make_call: function (number, done) {
            var n = Monitor.util.number(number);
            if (!n || !own()) return Monitor.server.status("bad_number");
            send("MakeCall", {callingDevice: own(), calledDirectoryNumber: n}, done);
        },
        clear_call: function (call_id, done) {
            send("ClearCall", {callToBeCleared: call_id}, done);
        },
        // Takes the call that rings at another extension to the own phone.
        pickup: function (ringing, done) {
            if (!own()) return;
            send("DirectedPickup", {requestingDevice: own(), ringingUser: ringing}, done);
        }
    };
})();
