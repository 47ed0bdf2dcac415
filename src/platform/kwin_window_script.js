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

    // The windows listed and their captions, topmost first; a window's id
    // is its position. A fresh script engine runs each line cold, so the
    // lists are built in one loop with no call per window, and each
    // property of a window, which goes through KWin's object system, is read
    // once, the caption right after the type.
    var windows = [];
    var captions = [];
    var stack = workspace.stackingOrder;
    if (stack !== undefined) {
        // Plasma 6 gives the stacking order as a list, bottom first. It
        // keeps a closed window there while the window's closing is shown,
        // as the list of windows does not: those are left out.
        for (var i = stack.length - 1; i >= 0; --i) {
            var window = stack[i];
            if ((window.normalWindow || window.dialog) && !window.deleted) {
                windows.push(window);
                captions.push(String(window.caption));
            }
        }
    } else {
        // 5.27 lists its windows in the order they came, each with its
        // place in the stacking order, numbered from 0 at the bottom, each
        // number once: the windows are put in their places, which costs
        // less than a sort, whose comparison a fresh engine runs cold.
        // Places that are not such numbers are sorted all the same.
        var all = typeof workspace.clientList === "function" ? workspace.clientList()
                                                             : workspace.windowList();
        var slots = [];
        var texts = [];
        var placed = true;
        var limit = 4 * all.length + 64;
        for (var k = 0; k < all.length && placed; ++k) {
            var client = all[k];
            if (client.normalWindow || client.dialog) {
                var place = client.stackingOrder;
                if (place >= 0 && place % 1 === 0 && place < limit && slots[place] === undefined) {
                    slots[place] = client;
                    texts[place] = String(client.caption);
                } else {
                    placed = false;
                }
            }
        }
        if (placed) {
            for (var s = slots.length - 1; s >= 0; --s) {
                if (slots[s] !== undefined) {
                    windows.push(slots[s]);
                    captions.push(texts[s]);
                }
            }
        } else {
            var places = [];
            var listed = all.filter(function (window) { return window.normalWindow || window.dialog; });
            listed.forEach(function (window) { places.push(window.stackingOrder); });
            var order = listed.map(function (window, index) { return index; });
            order.sort(function (a, b) { return places[b] - places[a]; });
            order.forEach(function (index) {
                windows.push(listed[index]);
                captions.push(String(listed[index].caption));
            });
        }
    }

    // The captions go as one JSON text: KWin passes one string on at once,
    // where an array would be a variant to convert and send per window.
    // The answer is the position of a window in the list, or "" for none. A
    // window closed since reads as having no caption, and is left alone.
    callDBus(caller, path, api, "Windows", JSON.stringify(captions), function (answer) {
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
