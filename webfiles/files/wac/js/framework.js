// The web client's frame: the tabs of the lower panel (calls, queues,
// rooms), switched also by turning the mouse wheel over the tab bar, and
// the scrolling boxes of the long lists.
WAC.framework = {
    bind: function () {
        var $tabs = $("#wac_tabs").tabs();
        $tabs.mousewheel(function (event, steps) {
            $tabs.tabs("select", ($tabs.data("tab") || 0) - steps);
        });
        $("#wac_extensions").jScrollPane({height: 320});
        $("#wac_panel_calls, #wac_panel_queues, #wac_panel_rooms").jScrollPane({height: 260});
    }
};
