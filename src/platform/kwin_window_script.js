// The window script that Quellmar loads into KWin for one run. It does no
// matching: it sends the command its windows, topmost first, and activates
// the one the command answers with. The command fills in its own bus name,
// the only text that is not fixed, after checking that it is one.
var caller = "QUELLMAR_CALLER";
var path = "/org/quellmar/WindowScript";
var api = "org.quellmar.WindowScript";

// Plasma 6 lists windows with windowList(), 5.27 with clientList().
function listWindows() {
    return typeof workspace.windowList === "function" ? workspace.windowList()
                                                      : workspace.clientList();
}

function activate(window) {
    if (typeof workspace.activeWindow !== "undefined") {
        workspace.activeWindow = window;
    } else {
        workspace.activeClient = window;
    }
}

var windows = [];
var all = listWindows();
for (var i = 0; i < all.length; ++i) {
    if (all[i].normalWindow || all[i].dialog) {
        windows.push(all[i]);
    }
}
windows.sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });
var ids = [];
var captions = [];
for (var j = 0; j < windows.length; ++j) {
    ids.push(String(windows[j].internalId));
    captions.push(String(windows[j].caption));
}

callDBus(caller, path, api, "Windows", ids, captions, function (answer) {
    if (typeof answer !== "string" || answer === "") {
        return;
    }
    var now = listWindows();
    for (var k = 0; k < now.length; ++k) {
        if (String(now[k].internalId) === answer) {
            activate(now[k]);
            callDBus(caller, path, api, "Done", true);
            return;
        }
    }
    callDBus(caller, path, api, "Done", false);
});
