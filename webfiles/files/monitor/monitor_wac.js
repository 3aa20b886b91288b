// The monitor page's way to the web client: the link opens wac.htm in a
// window of its own, which stays open beside the other pages (without
// scripts the link opens it as an ordinary page).
Event.observe(document, "dom:loaded", function () {
    var link = $("open_wac");
    if (!link) return;
    link.addEventListener("click", function (event) {
        var opened = window.open(link.href, "tarvelo_wac", "width=1000,height=720,resizable=yes,scrollbars=yes");
        if (opened) {
            event.preventDefault();
            opened.focus();
        }
    });
});
