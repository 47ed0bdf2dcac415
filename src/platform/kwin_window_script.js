// The window script that Quellmar loads into KWin for one run. It does no
// matching: it sends the command its windows, topmost first, and activates
// the one the command answers with. The command fills in its own bus name,
// the only text that is not fixed, after checking that it is one.

// The whole script is one function: its variables are then the
// function's own, where names at the top level would each be a property of
// the engine's global object, looked up on every use.
(function () {
    var caller = "QUELLMAR_CALLER";
    var path = "/org/quellmar/WindowScript";
    var api = "org.quellmar.WindowScript";

    function activate(window) {
        if (typeof workspace.activeWindow !== "undefined") {
            workspace.activeWindow = window;
        } else {
            workspace.activeClient = window;
        }
    }

    // The windows listed and their captions. A fresh script engine runs
    // each line cold, so the lists are built in one loop with no call per
    // window, and each property of a window, which goes through KWin's
    // object system, is read once, the caption right after the type. A
    // window's id is its position in the list sent.
    var windows = [];
    var captions = [];
    var places = [];
    var stack = workspace.stackingOrder;
    if (stack !== undefined) {
        // Plasma 6 gives the stacking order as a list, bottom first: the
        // windows go topmost first. It keeps a closed window there while
        // the window's closing is shown, as the list of windows does not:
        // those are left out.
        for (var i = stack.length - 1; i >= 0; --i) {
            var window = stack[i];
            if ((window.normalWindow || window.dialog) && !window.deleted) {
                windows.push(window);
                captions.push(String(window.caption));
            }
        }
    } else {
        // 5.27 lists its windows in the order they came, each with its
        // place in the stacking order (higher is nearer the top): the
        // places go with the captions, and the command puts the windows in
        // their order.
        var all = typeof workspace.clientList === "function" ? workspace.clientList()
                                                             : workspace.windowList();
        for (var k = 0; k < all.length; ++k) {
            var client = all[k];
            if (client.normalWindow || client.dialog) {
                windows.push(client);
                places.push(client.stackingOrder);
                captions.push(String(client.caption));
            }
        }
    }

    // The captions, and the places when the list is not in order, go as
    // JSON text: KWin passes one string on at once, where an array would be
    // a variant to convert and send per window. The answer is the position
    // of a window in the list, or "" for none. A window closed since reads
    // as having no caption, and is left alone.
    callDBus(caller, path, api, "Windows", JSON.stringify(captions),
             stack !== undefined ? "" : JSON.stringify(places), function (answer) {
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
})();
