// Call control of the web client through the AJAX action "csta": the
// CSTA requests MakeCall (the own phone rings first, then calls the
// number), ClearCall (hangs a call up) and DirectedPickup (takes a
// ringing call to the own phone), each as a SOAP envelope.
WAC.csta = (function () {
    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }

    function envelope(command, fields) {
        var body = $.map(fields, function (value, name) {
            return "<" + name + ">" + escaped(value) + "</" + name + ">";
        }).join("");
        return '<?xml version="1.0"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/">' +
               "<env:Body><" + command + ">" + body + "</" + command + "></env:Body></env:Envelope>";
    }

    function send(command, fields) {
        return WAC.ajax.change("csta", {cmd: command}, envelope(command, fields)).fail(function () {
            $.alerts.show(WAC.utils.word("csta_failed"), "error");
        });
    }

    // The own phone with the login's domain, so the server finds it there.
    function own() {
        var me = WAC.data.me(), login = WAC.utils.login();
        if (!me) return "";
        return login.indexOf("@") > 0 ? me.account + login.substring(login.indexOf("@")) : me.account;
    }

    return {
        make_call: function (typed) {
            var number = WAC.correct_number(typed);
            if (!number || !own()) {
                $.alerts.show(WAC.utils.word("bad_number"), "error");
                return $.Deferred().reject().promise();
            }
            return send("MakeCall", {callingDevice: own(), calledDirectoryNumber: number});
        },
        clear_call: function (call_id) {
            return send("ClearCall", {callToBeCleared: call_id});
        },
        pickup: function (ringing) {
            return send("DirectedPickup", {requestingDevice: own(), ringingUser: ringing});
        }
    };
})();
