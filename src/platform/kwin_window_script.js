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

    function isListed(window) {
        return window.normalWindow || window.dialog;
    }

    // Plasma 6 gives the stacking order as a list, bottom first. It keeps
    // a closed window there while the window's closing is shown, as the
    // list of windows does not: those are left out.
    function readStacked(stack) {
        var windows = [];
        for (var i = stack.length - 1; i >= 0; --i) {
            var window = stack[i];
            if (isListed(window) && !window.deleted) {
                windows.push(window);
            }
        }
        return windows;
    }

    // 5.27 lists its windows in the order they came, each with its place
    // in the stacking order, numbered from 0 at the bottom, each number
    // once: the windows are put in their places. A fresh script engine runs
    // a sort's comparison cold, which costs more than reading the places;
    // places that are not such numbers are sorted all the same.
    function readClients(all) {
        var listed = [];
        var places = [];
        var slots = [];
        var placed = true;
        for (var i = 0; i < all.length; ++i) {
            var window = all[i];
            if (isListed(window)) {
                var place = window.stackingOrder;
                listed.push(window);
                places.push(place);
                if (placed && place >= 0 && place % 1 === 0 && place < 4 * all.length + 64 &&
                    slots[place] === undefined) {
                    slots[place] = window;
                } else {
                    placed = false;
                }
            }
        }
        if (!placed) {
            var order = listed.map(function (window, index) { return index; });
            order.sort(function (a, b) { return places[b] - places[a]; });
            return order.map(function (index) { return listed[index]; });
        }
        var windows = [];
        for (var k = slots.length - 1; k >= 0; --k) {
            if (slots[k] !== undefined) {
                windows.push(slots[k]);
            }
        }
        return windows;
    }

    // Each property of a window goes through KWin's object system, so each
    // is read once: the type and place while listing, the caption after. A
    // window's id is its position in the list sent.
    var stack = workspace.stackingOrder;
    var windows = stack !== undefined ? readStacked(stack)
                                      : readClients(typeof workspace.clientList === "function"
                                                        ? workspace.clientList()
                                                        : workspace.windowList());
    var captions = [];
    for (var j = 0; j < windows.length; ++j) {
        captions.push(String(windows[j].caption));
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
})();
