// Reads the answers of the web console feed ("waccalls") into plain
// objects: {full, me, extensions, legs, rooms, queues, orbits}. A full
// answer has every list; a partial one only the legs and the changed
// extensions (the own account among them).
WAC.responses = (function () {
    function text($node, name) {
        return $node.children(name).first().text();
    }

    function extension($node) {
        var forward = [];
        $node.children("forward").children().each(function () {
            forward.push(WAC.utils.word("fw_" + this.tagName) + " " + $(this).text());
        });
        return {
            account: text($node, "account"),
            name: (WAC.utils.unescaped(text($node, "firstName")) + " " +
                   WAC.utils.unescaped(text($node, "lastName"))).trim(),
            dnd: text($node, "doNotDisturb") === "true",
            voicemail: text($node, "voicemail"),
            registered: text($node, "registered") === "true",
            forward: forward.join(", ")
        };
    }

    function leg($node) {
        return {id: text($node, "id"), type: text($node, "type"), owner: text($node, "owner"),
                from: text($node, "from"), to: text($node, "to"), state: text($node, "state"),
                start: text($node, "start"), trunk: text($node, "trunk")};
    }

    function list($root, path, read) {
        return $root.children(path[0]).children(path[1]).map(function () { return read($(this)); }).get();
    }

    return {
        read: function (xml) {
            var $root = $(xml && xml.documentElement);
            if (!$root.length || $root[0].tagName !== "resultSet") return null;
            var full = text($root, "responseType") === "full";
            var answer = {full: full, legs: list($root, ["Calls", "Leg"], leg)};
            if (!full) {
                answer.extensions = list($root, ["Extensions", "extension"], extension);
                return answer;
            }
            var $me = $root.children("me");
            answer.me = $me.length ? extension($me) : null;
            answer.extensions = list($root, ["extensions", "extension"], extension);
            answer.rooms = list($root, ["conferences", "conference"], function ($c) {
                return {account: text($c, "account"), name: text($c, "displayName"),
                        parties: $c.children("list").children("participant").map(function () {
                            return $(this).text();
                        }).get()};
            });
            answer.queues = list($root, ["queues", "queue"], function ($q) {
                return {account: text($q, "account"),
                        agents: $q.children("agents").children("agent").map(function () {
                            return {account: text($(this), "account"), status: text($(this), "status")};
                        }).get(),
                        waiting: $q.children("waitingCalls").children("call").map(function () {
                            return $(this).text();
                        }).get()};
            });
            answer.orbits = list($root, ["parkOrbits", "orbit"], function ($o) {
                return {account: text($o, "account"), status: text($o, "status")};
            });
            return answer;
        }
    };
})();
