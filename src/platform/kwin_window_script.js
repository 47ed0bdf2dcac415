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

// Each property read goes through KWin's object system, so each window's
// are read once: the stacking order before sorting, the caption after. A
// window's id is its position in the list sent.
var entries = [];
var all = listWindows();
for (var i = 0; i < all.length; ++i) {
    var window = all[i];
    if (window.normalWindow || window.dialog) {
        entries.push({window: window, stacking: window.stackingOrder});
    }
}
entries.sort(function (a, b) { return b.stacking - a.stacking; });
var windows = [];
var captions = [];
for (var j = 0; j < entries.length; ++j) {
    windows.push(entries[j].window);
    captions.push(String(entries[j].window.caption));
}

// The answer is the position of a window in the list, or "" for none. A
// window closed since reads as having no caption, and is left alone.
callDBus(caller, path, api, "Windows", captions, function (answer) {
    if (typeof answer !== "string" || !/^[0-9]+$/.test(answer)) {
        return;
    }
    var window = windows[Number(answer)];
    if (window && typeof window.caption === "string") {
        activate(window);
        callDBus(caller, path, api, "Done", true);
    } else {
        callDBus(caller, path, api, "Done", false);
    }
});
