// The agent groups (queues) the user lists: each agent with its state,
// and the callers waiting.
Monitor.acd = {
    show: function () {
        var box = $("queues");
        box.textContent = "";
        Monitor.data.queues().forEach(function (queue) {
            var section = Monitor.element("div", "cMonQueue");
            section.id = "queue_" + queue.account;
            section.appendChild(Monitor.element("strong", "", queue.account));
            var agents = Monitor.element("ul", "cMonAgents");
            queue.agents.forEach(function (agent) {
                var li = Monitor.element("li", "", agent.account + " (" + agent.status + ")");
                li.setAttribute("data-agent", agent.account);
                agents.appendChild(li);
            });
            section.appendChild(agents);
            var waiting = queue.waiting.length ? queue.waiting.join(", ") : Monitor.word("nobody_waits");
            section.appendChild(Monitor.element("p", "cMonWaiting", Monitor.word("waiting") + ": " + waiting));
            box.appendChild(section);
        });
        $("queues_section").hidden = Monitor.data.queues().length === 0;
    }
};
